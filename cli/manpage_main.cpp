// Writes voltrim-cli(1) from the tool's own help, for the build: the manual
// page can then never say other than --help does.
//   voltrim-cli-manpage DATE OUTPUT
#include "cli.h"

#include <QFile>
#include <QString>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fputs("usage: voltrim-cli-manpage DATE OUTPUT\n", stderr);
        return 2;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    const QByteArray page = cliManPage(QString::fromLocal8Bit(argv[1])).toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(page) != page.size()) {
        std::fprintf(stderr, "voltrim-cli-manpage: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
