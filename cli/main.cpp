// voltrim-cli: the command-line tool. Qt's core application is all it needs:
// the update worker reports through queued signals.
#include "cli.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    // From the system's own command line: on Windows argv holds the ANSI code
    // page's rendering, which loses the characters of a path outside it.
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    StdConsole console;
    return runCli(args, console);
}
