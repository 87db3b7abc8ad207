// Tolva, the configurator of the dynamic-DNS update service.
#include <QApplication>

#include "configurator/shell/tolva_app.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    CtolvaApp theApp;
    if (!theApp.InitInstance()) {
        return 1;
    }
    return QApplication::exec();
}
