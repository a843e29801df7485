// The Start command: placeholder until the packing run lands.
#include "app/main_dialog.h"

void CKivanoDlg::OnStart() {}
