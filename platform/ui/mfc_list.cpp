// The report-view list control over a QTreeWidget: columns, rows, cells and the selection mark.
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "platform/ui/mfc_internal.h"

namespace {

QString Q(TextView text) { return QString::fromStdU16String(Text(text)); }

// A screen reader is on the list's current row: a row just added becomes it, as in Qt's own
// lists, so that the reader reads the new row and Up goes on from it. The phone's list shows no
// such thing: the row is not selected, nothing scrolls, and it draws no focus frame until the
// user moves the cursor.
class ReaderCurrentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem plain = option;
    if (quiet_row_.isValid() && index.row() == quiet_row_.row()) plain.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, plain, index);
  }

  // Once the command has written the row's other cells.
  void MakeCurrent(QTreeWidget* tree, int row) {
    const QPersistentModelIndex index(tree->model()->index(row, 0));
    QMetaObject::invokeMethod(
        tree,
        [this, tree, index] {
          if (!index.isValid()) return;
          const bool scrolls = tree->hasAutoScroll();
          tree->setAutoScroll(false);
          tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
          tree->setAutoScroll(scrolls);
          quiet_row_ = index;
          // The user's own moves show as they always have.
          QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                           [this] { quiet_row_ = QPersistentModelIndex(); },
                           Qt::SingleShotConnection);
        },
        Qt::QueuedConnection);
  }

 private:
  QPersistentModelIndex quiet_row_;
};

}  // namespace

CListCtrl::CListCtrl() : impl_(std::make_unique<Impl>()) {}
CListCtrl::~CListCtrl() { QObject::disconnect(impl_->selection_watch); }

int CListCtrl::InsertColumn(int column, TextView heading, int) {
  QTreeWidget* tree = impl_->tree;
  if (!tree || column < 0) return -1;
  const int count = tree->columnCount();
  if (column > count) column = count;
  QStringList labels;
  for (int i = 0; i < count; ++i) labels << tree->headerItem()->text(i);
  labels.insert(column, Q(heading));
  tree->setColumnCount(count + 1);
  tree->setHeaderLabels(labels);
  for (int i = 0; i <= count; ++i) tree->headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
  return column;
}

BOOL CListCtrl::SetColumnWidth(int column, int width) {
  QTreeWidget* tree = impl_->tree;
  if (!tree || column < 0 || column >= tree->columnCount()) return FALSE;
  tree->setColumnWidth(column, width);
  return TRUE;
}

int CListCtrl::GetColumnWidth(int column) const {
  return impl_->tree ? impl_->tree->columnWidth(column) : 0;
}

Text CListCtrl::GetColumnHeading(int column) const {
  QTreeWidget* tree = impl_->tree;
  if (!tree || column < 0 || column >= tree->columnCount()) return {};
  return tree->headerItem()->text(column).toStdU16String();
}

int CListCtrl::GetColumnCount() const { return impl_->tree ? impl_->tree->columnCount() : 0; }

DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  const DWORD old = impl_->extended_style;
  impl_->extended_style = style;
  if (QTreeWidget* tree = impl_->tree)
    tree->setSelectionBehavior((style & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                             : QAbstractItemView::SelectItems);
  return old;
}

DWORD CListCtrl::GetExtendedStyle() const { return impl_->extended_style; }

CRect CListCtrl::GetHeaderRect() const {
  QTreeWidget* tree = impl_->tree;
  if (!tree) return {};
  const QRect r = tree->header()->geometry();
  const QPoint at = tree->header()->mapToGlobal(QPoint(0, 0));
  return {at.x(), at.y(), at.x() + r.width(), at.y() + r.height()};
}

BOOL CListCtrl::SetWindowPos(HWND insert_after, int x, int y, int cx, int cy, UINT) {
  QTreeWidget* tree = impl_->tree;
  if (!tree) return FALSE;
  tree->setGeometry(x, y, cx, cy);
  if (insert_after == HWND_BOTTOM) tree->lower();
  return TRUE;
}

int CListCtrl::GetItemCount() const { return impl_->tree ? impl_->tree->topLevelItemCount() : 0; }

int CListCtrl::InsertItem(int row, TextView text) {
  QTreeWidget* tree = impl_->tree;
  if (!tree) return -1;
  const int count = tree->topLevelItemCount();
  if (row < 0 || row > count) row = count;
  auto* item = new QTreeWidgetItem();
  item->setText(0, Q(text));
  item->setData(0, Qt::UserRole, 0);  // item data
  tree->insertTopLevelItem(row, item);
  if (impl_->selection_mark >= row) ++impl_->selection_mark;
  if (auto* delegate = dynamic_cast<ReaderCurrentDelegate*>(tree->itemDelegate()))
    delegate->MakeCurrent(tree, row);
  return row;
}

Text CListCtrl::GetItemText(int row, int column) const {
  QTreeWidget* tree = impl_->tree;
  QTreeWidgetItem* item = tree ? tree->topLevelItem(row) : nullptr;
  return item ? item->text(column).toStdU16String() : Text();
}

BOOL CListCtrl::SetItemText(int row, int column, TextView text) {
  QTreeWidget* tree = impl_->tree;
  QTreeWidgetItem* item = tree ? tree->topLevelItem(row) : nullptr;
  if (!item || column < 0 || column >= tree->columnCount()) return FALSE;
  item->setText(column, Q(text));
  return TRUE;
}

int CListCtrl::GetSelectionMark() const { return impl_->tree ? impl_->selection_mark : -1; }

void CListCtrl::Attach(HWND list_window) {
  QObject::disconnect(impl_->selection_watch);
  QTreeWidget* tree = qobject_cast<QTreeWidget*>(ToWidget(list_window));
  impl_->tree = tree;
  impl_->selection_mark = -1;
  m_hWnd = ToHwnd(tree);
  if (!tree) return;
  if (!dynamic_cast<ReaderCurrentDelegate*>(tree->itemDelegate()))
    tree->setItemDelegate(new ReaderCurrentDelegate(tree));
  // The mark follows the row that last took the selection and stays when the selection goes.
  Impl* impl = impl_.get();
  impl_->selection_watch = QObject::connect(tree, &QTreeWidget::itemSelectionChanged, [impl, tree] {
    const auto selected = tree->selectedItems();
    if (!selected.empty()) impl->selection_mark = tree->indexOfTopLevelItem(selected.front());
  });
}

UINT CListCtrl::GetItemState(int row, UINT mask) const {
  QTreeWidget* tree = impl_->tree;
  QTreeWidgetItem* item = tree ? tree->topLevelItem(row) : nullptr;
  if (!item) return 0;
  return (item->isSelected() ? LVIS_SELECTED : 0) & mask;
}

BOOL CListCtrl::SetItemState(int row, UINT state, UINT mask) {
  QTreeWidget* tree = impl_->tree;
  QTreeWidgetItem* item = tree ? tree->topLevelItem(row) : nullptr;
  if (!item) return FALSE;
  if (mask & LVIS_SELECTED) {
    const bool select = state & LVIS_SELECTED;
    if (select) tree->setCurrentItem(item);
    item->setSelected(select);
  }
  return TRUE;
}

BOOL CListCtrl::DeleteItem(int row) {
  QTreeWidget* tree = impl_->tree;
  const int count = tree ? tree->topLevelItemCount() : 0;
  if (!tree || row < 0 || row >= count) return FALSE;
  // The phone's list leaves no row selected when the selected one goes. A single-selection
  // view would select the row that takes the cursor: move the cursor first, selecting nothing,
  // so a second delete cannot hit a row the user never chose.
  if (tree->currentItem() == tree->topLevelItem(row)) {
    const int next = row + 1 < count ? row + 1 : row - 1;
    tree->selectionModel()->setCurrentIndex(next >= 0 ? tree->model()->index(next, 0) : QModelIndex(),
                                            QItemSelectionModel::NoUpdate);
  }
  delete tree->takeTopLevelItem(row);
  if (impl_->selection_mark == row) impl_->selection_mark = -1;
  else if (impl_->selection_mark > row) --impl_->selection_mark;
  return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
  QTreeWidget* tree = impl_->tree;
  if (!tree) return FALSE;
  tree->clear();
  impl_->selection_mark = -1;
  return TRUE;
}
