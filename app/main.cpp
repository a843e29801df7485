// The program's entry: the one application object and the framework's start.
#include "app/kivano_app.h"
#include "platform/ui/resources.h"
#include "res/resources.h"

CKivanoApp theApp;

int main(int argc, char** argv) {
  RegisterResources(&KivanoResources());
  return AfxWinMain(argc, argv);
}
