// The list commands of the left soft key: add a file (with its checks), delete the selected
// row, clear the list.
#include "app/file_chooser.h"
#include "app/file_facts.h"
#include "app/main_dialog.h"
#include "platform/fs.h"

void CKivanoDlg::OnAddFile() {
  const Text path = AskFileToAdd();
  if (path.empty()) return;

  // A failed query has every bit set, so it counts as read-only too.
  if (GetFileAttributes(path) & kAttrReadOnly) {
    AfxMessageBox(u"选择的文件为只读文件", MB_OK);
    return;
  }
  const int n = m_list.GetItemCount();
  const Text size_text = GetFileSizeText(path);
  const PathParts parts = SplitPath(path);
  const Text packer = GetProgramFolder() + u"\\upx.exe";
  if (size_text.empty() || EqualNoCase(path, packer) || EqualNoCase(path, GetProgramPath())) {
    AfxMessageBox(u"选择的文件可能在使用中.", MB_OK);
    return;
  }
  // One row per file name: the run's backup copies are kept by name alone.
  for (int row = 0; row < n; ++row)
    if (EqualNoCase(m_list.GetItemText(row, 0), parts.name)) return;

  m_list.InsertItem(n, parts.name);
  m_list.SetItemText(n, 1, size_text);
  m_list.SetItemText(n, 3, parts.folder);
}

void CKivanoDlg::OnDeleteFile() {
  const int mark = m_list.GetSelectionMark();
  if (mark < 0) return;
  if (m_list.GetItemState(mark, LVIS_SELECTED) & LVIS_SELECTED) m_list.DeleteItem(mark);
}

void CKivanoDlg::OnClearAll() { m_list.DeleteAllItems(); }
