// voltrim-cli: the command-line tool. Qt's core application gives it the
// command line as the system has it; the updates run on threads of their own.
#include "cli.h"
#include "interrupts.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char* argv[]) {
    ignoreBrokenPipes();
    QCoreApplication application(argc, argv);
    // From the system's own command line: on Windows argv holds the ANSI code
    // page's rendering, which loses the characters of a path outside it.
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    StdConsole console;
    return runCli(args, console);
}
