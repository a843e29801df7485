// The phone's screen built from Qt's own widgets (QTreeWidget, QMenu, QMessageBox, QFileDialog),
// for hearing under a screen reader what Qt's widgets say for the same steps as the program: a
// yardstick for the screen-reader test, not a part of the program. F1 and F2 open the two menus;
// KIVANO_ROOT names the folder the file dialogs start in.
#include <QActionGroup>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

class ReferenceWindow : public QWidget {
 public:
  ReferenceWindow() {
    setWindowTitle(QStringLiteral("Kivano"));
    // This matches the smaller of the screen sizes the popup tests use.
    setFixedSize(176, 220);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QTreeWidget;
    // The rows are flat, so no branch indicators are drawn.
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("文件名"), QStringLiteral("原始"), QStringLiteral("最终"),
                            QStringLiteral("文件夹")});
    layout->addWidget(list_);

    file_.setTitle(QStringLiteral("文件"));
    file_.addAction(QStringLiteral("全部清除"), list_, &QTreeWidget::clear);
    file_.addSeparator();
    file_.addAction(QStringLiteral("添加文件"), this, [this] { AddFile(); });
    // With no current item this deletes a null pointer, which does nothing.
    file_.addAction(QStringLiteral("删除文件"), this, [this] { delete list_->currentItem(); });
    file_.addSeparator();
    file_.addAction(QStringLiteral("退出"), this, &QWidget::close);

    menu_.setTitle(QStringLiteral("菜单"));
    menu_.addAction(QStringLiteral("开始"), this, [this] { Start(); });
    menu_.addSeparator();
    QMenu* options = menu_.addMenu(QStringLiteral("选项"));
    // The group makes the three methods mutually exclusive. The first starts checked.
    auto* methods = new QActionGroup(options);
    for (const char* method : {"压缩 (最快)", "压缩 (最高)", "解压缩"}) {
      QAction* action = options->addAction(QString::fromUtf8(method));
      action->setCheckable(true);
      action->setActionGroup(methods);
    }
    options->actions().first()->setChecked(true);
    // Only the three method actions exist at this point, so index 1 is "压缩 (最高)", which Start
    // checks.
    maximum_ = options->actions().at(1);
    options->addSeparator();
    // These two options sit outside the group, so each toggles on its own; both start on.
    for (const char* option : {"压缩图标", "备份文件"}) {
      QAction* action = options->addAction(QString::fromUtf8(option));
      action->setCheckable(true);
      action->setChecked(true);
    }
    menu_.addSeparator();
    menu_.addAction(QStringLiteral("关于"), this, [this] {
      QMessageBox::information(this, QStringLiteral("Kivano"), QStringLiteral("Kivano Version 0.1.1"));
    });
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Each menu runs modally at a fixed point inside the window: the file menu at x 0 and the main
    // menu at x 80, both 100 pixels down.
    if (event->key() == Qt::Key_F1) file_.exec(mapToGlobal(QPoint(0, 100)));
    else if (event->key() == Qt::Key_F2) menu_.exec(mapToGlobal(QPoint(80, 100)));
    else QWidget::keyPressEvent(event);
  }

 private:
  QString Root() const { return qEnvironmentVariable("KIVANO_ROOT"); }

  void AddFile() {
    QFileDialog dialog(this, QStringLiteral("选择可执行文件"), Root());
    // Qt's own dialog is forced instead of the platform's, so that what the screen reader hears
    // comes from Qt widgets.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({QStringLiteral("EXE 文件 (*.exe)"), QStringLiteral("DLL 文件 (*.dll)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QFileInfo file(dialog.selectedFiles().first());
    // The columns are name, size in bytes, an empty final size, and the folder. Making the row
    // current lets the delete action act on it.
    auto* row = new QTreeWidgetItem(list_, {file.fileName(), QString::number(file.size()) + " Bytes",
                                            QString(), file.path()});
    list_->setCurrentItem(row);
  }

  void Start() {
    // The slow-compression question is asked only when the maximum method is checked; any answer
    // other than Yes stops before the save dialog.
    if (maximum_->isChecked() &&
        QMessageBox::question(this, QStringLiteral("Kivano"), QStringLiteral("最高压缩很慢. 继续吗?")) !=
            QMessageBox::Yes)
      return;
    QFileDialog dialog(this, QStringLiteral("保存备份文件"), Root());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("ZIP 压缩文件 (*.zip)"));
    // The save name is prefilled. Cancelling ends Start without the completion box.
    dialog.selectFile(QStringLiteral("UPX_backup.zip"));
    if (dialog.exec() != QDialog::Accepted) return;
    QMessageBox::information(this, QStringLiteral("Kivano"), QStringLiteral("完成."));
  }

  // Once added to the layout, the tree belongs to the window. The two menus are members and live
  // as long as the window.
  QTreeWidget* list_ = nullptr;
  QMenu file_, menu_;
  QAction* maximum_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ReferenceWindow window;
  window.show();
  return app.exec();
}
