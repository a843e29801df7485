// The chooser's phone-style window: title bar, current folder, entry list, name field (save
// mode), file type and the two soft keys, filling the owner's phone screen (or a window of the
// screen's size when there is no owner). It only shows the model (chooser_model.h) and passes
// the user's keys and clicks to it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

#include "tools/tgetfile/chooser_model.h"
#include "tools/tgetfile/screen_size.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Tests answer the chooser's boxes instead of a user: the responder sees the box text and
// whether it is a Yes/No question, and gives true for Yes (its answer to a notice is ignored).
// An empty responder restores the real boxes.
using ChooserBoxResponder = std::function<bool(const Text& text, bool question)>;
void SetChooserBoxResponder(ChooserBoxResponder responder);

class ChooserDialog : public QDialog {
 public:
  // The title is the request's; an empty one gives the mode's own.
  ChooserDialog(ChooserModel& model, const Text& title, ScreenSize screen, QWidget* owner);

  // The path the user confirmed, once the dialog was accepted.
  const Text& ChosenPath() const { return chosen_; }

  // Soft keys, as F1/F2 and clicks press them: the left one opens the current folder or
  // confirms, the right one cancels.
  void PressLeftKey();
  void PressRightKey();

  QListWidget* List() const { return list_; }
  QLineEdit* NameField() const { return name_; }  // nullptr in open mode
  QComboBox* FilterBox() const { return filter_box_; }
  QLabel* FolderLabel() const { return folder_label_; }
  QPushButton* LeftKey() const { return left_key_; }
  QPushButton* RightKey() const { return right_key_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  bool focusNextPrevChild(bool next) override;

 private:
  QWidget* BuildSoftKeyBar();
  bool HandleKey(QObject* watched, int key);
  void ActivateCurrent();
  void ConfirmName();
  void Handle(const ChooserOutcome& outcome);
  void Relist(const Text& select);
  void StepFilter(int step);
  void UpdateLeftKey();
  void TakeFocus();

  ChooserModel& model_;
  Text chosen_;
  Text shown_folder_;
  QPointer<QWidget> had_focus_;  // on the owner's screen, to be given back
  bool name_active_ = false;  // the name field, not the list, is what the keys act on
  QLabel* folder_label_ = nullptr;
  QListWidget* list_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* filter_box_ = nullptr;
  QPushButton* left_key_ = nullptr;
  QPushButton* right_key_ = nullptr;
};
