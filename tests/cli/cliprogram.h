// The built voltrim-cli run as a user runs it, in a folder of its own with
// images (good, damaged, at another load address, for another model, too
// short) and a payload; "{dir}" in an argument is that folder.
#pragma once

#include "buildpaths.h"
#include "prgimage.h"
#include "simimage.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// exitCode stays -1 when the program crashed or did not finish in time. The tests expect codes
// from 0 to 5, so neither case can pass for an expected exit.
struct Result {
    int exitCode = -1;
    std::vector<std::string> out;
    std::string err;
    QByteArray rawOut; // standard output as it came
};

// Splitting "a\nb\n" at the newlines gives "a", "b" and an empty piece. That one piece is dropped,
// so two lines count as two and no output as none, while a blank line before the end stays.
inline std::vector<std::string> linesOf(const QByteArray& bytes) {
    std::vector<std::string> lines;
    for (const QByteArray& line : bytes.split('\n'))
        lines.push_back(line.toStdString());
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

class CliProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const SimChargerInfo r7;
        const QByteArray payload = firmwareLikePayload(2048);
        write("good.prg", buildPrgFile(prgHeaderFor(r7), payload));
        QByteArray damaged = buildPrgFile(prgHeaderFor(r7), payload);
        // One flipped bit behind the header leaves the header as in good.prg, while the payload no
        // longer matches the CRC stored for it.
        damaged[PRG_HEADER_SIZE + 100] = char(damaged[PRG_HEADER_SIZE + 100] ^ 0x01);
        write("damaged.prg", damaged);
        PrgHeader elsewhere = prgHeaderFor(r7);
        elsewhere.loadAddress = 0x08000000;
        write("elsewhere.prg", buildPrgFile(elsewhere, payload));
        write("r9.prg", buildPrgFile(prgHeaderFor(r7, "R9 Pro"), payload));
        write("short.prg", QByteArray(50, '\x01'));
        write("payload.bin", firmwareLikePayload(2040));
    }

    void write(const char* name, const QByteArray& content) {
        QFile file(dir.filePath(QLatin1String(name)));
        // A failed assertion here returns from write alone: SetUp goes on to the next file, and
        // the test is marked as failed.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    Result run(const std::vector<std::string>& args) {
        QStringList list;
        for (const std::string& a : args)
            list << QString::fromStdString(a).replace(QStringLiteral("{dir}"), dir.path());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The record of updates lands in this test's own folder, where recordText looks for it,
        // and not in that of the user who runs the tests.
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("LOCALAPPDATA"), dir.filePath(QStringLiteral("state"))); // on Windows
        process.setProcessEnvironment(env);
        process.start(QString::fromUtf8(buildpaths::cliProgram()), list);
        Result r;
        if (!process.waitForFinished(90000)) {
            // Not started, or not finished in time: say which, for the failure message.
            r.err = "(voltrim-cli did not finish: " + process.errorString().toStdString() + ")\n";
            process.kill();
            process.waitForFinished();
            return r;
        }
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.rawOut = process.readAllStandardOutput();
        // Reading empties the process's buffer, so the lines are split from the bytes kept in
        // rawOut and not from a second read.
        r.out = linesOf(r.rawOut);
        r.err = process.readAllStandardError().toStdString();
        if (process.exitStatus() != QProcess::NormalExit)
            r.err += "(voltrim-cli crashed: exit code 0x" +
                     QString::number(uint32_t(process.exitCode()), 16).toStdString() + ")\n";
        return r;
    }

    // A record that was never written reads as empty text, so a test that looks for an entry fails
    // at its own check.
    QString recordText() {
        QFile file(dir.filePath(QStringLiteral("state/voltrim/updates.log")));
        return file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.readAll())
                                                                : QString();
    }

    QTemporaryDir dir;
};
