// What the kill tests share (the archiving program or the database server
// SIGKILLed at random moments): their messages, the checks that the archive
// holds only whole ones, a slow Tika stand-in and the seed of the moments.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace archivefixture {
class ArchiveDb;
}

namespace killtest {

// Message k: "kill k", a text and two attachments.
QByteArray subjectOf(int k);
QByteArray rawOf(int k);

// Of the "kill" messages: messages, distinct subjects, messages with their
// source, part rows of them, parts the message rows count (own tables keep
// no count: two a message), rows of no message; tab-separated.
QString contents(const archivefixture::ArchiveDb &db, bool mailSteward);
// What contents() gives for n whole messages.
QString whole(int n);
// Only whole messages: as many sources and parts as messages call for, no strays.
void expectOnlyWholeMessages(const QString &contents);
// The "kill" messages that lack their source or a part.
QList<qint64> partialIds(const archivefixture::ArchiveDb &db, bool mailSteward);

// A Tika stand-in in dir that takes a little while, so a run lasts long
// enough to be cut at many points.
QString slowTika(const QString &dir);

// The seed of a test's kill moments: the environment variable's value when
// it is set (to repeat a sequence), else drawn; printed either way.
quint32 seed(const char *variable);

} // namespace killtest
