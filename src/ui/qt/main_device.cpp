// tarvik-zoriv-voredir: the operator's window on the real device.
#include "link/linux/linux_hid_backend.h"
#include "ui/qt/pellmar_app.h"

int main(int argc, char** argv) {
  tzv::AppSetup setup;
  setup.makeBackend = [] { return tzv::MakeLinuxHidBackend(); };
  tzv::CPellmarApp theApp(argc, argv, std::move(setup));
  theApp.InitInstance();
  return 0;
}
