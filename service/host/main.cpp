// zorvic: the TAMSEL Dynamic-DNS Client service program.
#include "service/host/entry.h"

int main(int argc, char** argv) {
    return zorvic::ZorvicMain(argc, argv);
}
