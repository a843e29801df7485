// A copy of the box code in a library of its own, as the chooser kit carries one and the program
// unloads the kit after each use: the accessibility tests make a box here, then unload it.
#include "platform/ui/phone_box.h"

extern "C" __attribute__((visibility("default"))) void MakePhoneBox() {
  PhoneBoxContent content;
  content.caption = QStringLiteral("Kivano");
  content.text = QStringLiteral("unloaded with its library");
  content.left_key = QStringLiteral("OK");
  PhoneBox box(nullptr, content);
}
