// The Start command: the checks, the packing and measuring passes over the list's rows, the
// backup step around them and the summary. The packer protocol, the backup step and the texts
// are in packer.h, backup.h and run_log.h.
#include <algorithm>
#include <new>
#include <optional>

#include "app/file_facts.h"
#include "app/main_dialog.h"
#include "platform/cfile.h"
#include "platform/clock.h"
#include "run/backup.h"
#include "run/packer.h"
#include "run/run_log.h"

namespace {

// The phone's 32-bit sums wrap; so do these, without overflowing a signed type.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Writes a size column and paints it at once, so the sizes appear file by file while the run
// keeps the user's input waiting.
void ShowCell(CListCtrl& list, int row, int column, TextView text) {
  list.SetItemText(row, column, text);
  list.UpdateWindow();
}

Text MaximumQuestion() {
  return u"请注意, 文件压缩可能需要 1-5 分钟" + Text(45, u' ') + u" 总文件大小超出 2 MB. 继续吗?" +
         Text(43, u' ');
}

}  // namespace

void CKivanoDlg::OnStart() {
  // Known to the error path too: the copies a broken-off run leaves are the user's originals.
  Text work_folder;
  bool copies_made = false;
  try {
    const int n = m_list.GetItemCount();
    if (n < 1) return;

    const Text packer = PackerPath();
    Text archive_path;
    RunFigures figures;
    figures.rows.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      RunRow& row = figures.rows[static_cast<std::size_t>(i)];
      row.name = m_list.GetItemText(i, 0);
      row.path = m_list.GetItemText(i, 3) + row.name;
    }
    std::int32_t waited = 0;

    if (!FileExists(packer)) {
      AfxMessageBox(u"UPX 没有找到, 无法进行压缩.", MB_OK);
      return;
    }
    int missing = 0;
    for (const RunRow& row : figures.rows)
      if (!FileExists(row.path) || QueryFileSize(row.path) == 0) ++missing;
    if (missing == n) {
      AfxMessageBox(u"文件没有被找到，或者在使用中.", MB_OK);
      return;
    }
    if (m_nMethod == Maximum && AfxMessageBox(MaximumQuestion(), MB_YESNO | MB_ICONQUESTION) == IDNO) return;

    figures.method = m_nMethod;
    const Text options = PackerOptions(m_nMethod, m_bCompressIcons != FALSE);

    // With the backup on, a file is packed only when its untouched copy is safe in the work
    // folder: the user asked for one.
    std::vector<BackupCopy> copies(figures.rows.size());
    if (m_bBackup) {
      work_folder = PrepareWorkFolder(WorkFolderPath());
      archive_path = AskBackupPath();
      copies = CopyToWorkFolder(figures.rows, work_folder);
      copies_made = std::any_of(copies.begin(), copies.end(),
                                [](const BackupCopy& copy) { return copy.state == CopyState::Made; });
    }

    std::optional<CWaitCursor> busy(std::in_place);
    const std::int64_t start_time = CurrentTime();

    std::vector<bool> packed(figures.rows.size(), false);
    for (int i = 0; i < n; ++i) {
      RunRow& row = figures.rows[static_cast<std::size_t>(i)];
      ShowCell(m_list, i, 1, GetFileSizeText(row.path));
      if (!FileExists(row.path)) {
        row.before = 0;
        continue;
      }
      row.before = QueryFileSize(row.path);
      figures.total_before = WrappingAdd(figures.total_before, row.before);
      if (m_bBackup && copies[static_cast<std::size_t>(i)].state != CopyState::Made) continue;
      packed[static_cast<std::size_t>(i)] = true;
      RunPacker(row.path, options);
      waited = WrappingAdd(waited, WaitForPackerEnd());
    }

    std::vector<bool> size_shown(figures.rows.size(), false);
    for (int i = 0; i < n; ++i) {
      RunRow& row = figures.rows[static_cast<std::size_t>(i)];
      const Text after = WaitForFileRelease(row.path, row.before);
      size_shown[static_cast<std::size_t>(i)] = !after.empty();
      ShowCell(m_list, i, 2, after);
      row.after = FileExists(row.path) ? QueryFileSize(row.path) : 0;
      figures.total_after = WrappingAdd(figures.total_after, row.after);
    }
    figures.elapsed_seconds = waited * 0.001;

    std::vector<Text> not_copied;
    bool copies_kept = false;
    if (m_bBackup) {
      bool any_changed = false;
      for (std::size_t i = 0; i < figures.rows.size(); ++i) {
        const RunRow& row = figures.rows[i];
        any_changed = any_changed || IsChangedRow(row);
        if (copies[i].state == CopyState::Failed) not_copied.push_back(row.path);
        if (packed[i] && CopyStillNeeded(row, size_shown[i], copies[i].file.path)) copies_kept = true;
      }
      if (!archive_path.empty() && any_changed) {
        if (!RunArchivePass(archive_path, work_folder, figures, copies, start_time).stored) copies_kept = true;
      }
      copies_kept = copies_kept && copies_made;
      if (!copies_kept && !work_folder.empty()) RemoveWorkFolder(work_folder, copies);
    }
    busy.reset();

    if (!not_copied.empty()) AfxMessageBox(CopyFailedMessage(not_copied), MB_OK);
    if (copies_kept) AfxMessageBox(BackupKeptMessage(work_folder), MB_OK);
    AfxMessageBox(SummaryText(figures.total_before, figures.total_after, figures.elapsed_seconds),
                  MB_ICONINFORMATION);
  } catch (const CFileException& error) {
    // The run stops where the file operation failed: the rows keep what was written, and the
    // work folder with its copies stays for the user, who is told where.
    AfxMessageBox(u"文件操作失败, 运行已中止:\n" + error.m_strFileName, MB_OK);
    if (copies_made) AfxMessageBox(BackupKeptMessage(work_folder), MB_OK);
  } catch (const std::bad_alloc&) {
    // Memory ran short in the middle of the run: it stops as for a file error, copies kept.
    AfxMessageBox(u"内存不足, 运行已中止.", MB_OK);
    if (copies_made) AfxMessageBox(BackupKeptMessage(work_folder), MB_OK);
  }
}
