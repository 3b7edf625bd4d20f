// Placeholders until archive database access lands.
#include "app/App.h"
void ArchiveConnectionDeleter::operator()(ArchiveConnection *) const {}
void SshSessionDeleter::operator()(SshSession *) const {}
void SshTunnelDeleter::operator()(SshTunnel *) const {}
QString App::chkSSH(bool, bool) { return {}; }
void App::deleteEmail(qint64) {}
// A null result is not an empty row set, so callers must test the pointer before reading rows.
std::unique_ptr<RowSet> App::execSQL(const QString &, const QString &) { return nullptr; }
void App::getStartDateFromDB() {}
QString App::MySQLCheck() { return {}; }
void App::MySQLClose() {}
// Leaves errMsg as it was; ArchiveRun::exec reads that text right after this call.
void App::MySQLOpen() {}
void App::loadStatements() {}
