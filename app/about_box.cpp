// The About box: program version, credits, web addresses and the packer's version.
#include "app/about_box.h"

#include "app/main_dialog.h"

const Text g_strVersion = u"0.1.1";

Text AboutText() {
  Text text = u"Kivano Version " + g_strVersion;
  text += u"\n开发:Kivano Team 汉化:Kivano Team";
  text += u"\nhttp://kivano.example.org/";
  text += u"\n\nUPX Version 3.00:";
  text += u"\nhttps://upx.github.io/";
  return text;
}

void CKivanoDlg::OnAbout() { AfxMessageBox(AboutText(), MB_ICONINFORMATION); }
