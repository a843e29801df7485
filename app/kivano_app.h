// The application object: runs the main dialog and ends the program when it closes.
#pragma once

#include "platform/ui/mfc.h"

class CKivanoApp : public CWinApp {
 public:
  BOOL InitInstance() override;
};
