// How a soft-key popup shows itself to a screen reader: as a menu whose children are its items,
// the highlighted one selected and focused, the marks as checked states, and the events a reader
// speaks from when a popup opens, closes or moves its highlight.
#pragma once

#include <QObject>

class PhonePopup;

// Item `index` of a popup, as an object: Qt keeps an accessible interface per object and drops
// it when the object goes, so each item lives and dies with its popup.
class PhonePopupItem : public QObject {
  Q_OBJECT

 public:
  PhonePopupItem(PhonePopup* popup, int index);
  PhonePopup* Popup() const;
  int Index() const { return index_; }

 private:
  int index_;
};

// Lets Qt build the popups' interfaces; once per process, later calls do nothing.
void InstallPopupAccessibility();

// The events, as Qt's own menus send them; nothing happens while no screen reader listens.
void AnnouncePopupOpened(PhonePopup* popup);
void AnnouncePopupClosed(PhonePopup* popup);
void AnnounceActiveItem(PhonePopup* popup);
