// voltrim-cli: the command-line tool. Qt's core application is all it needs:
// the update worker reports through queued signals.
#include "cli.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    StdConsole console;
    return runCli(args, console);
}
