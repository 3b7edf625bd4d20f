/*
 * Stores, reads and removes secrets by service and account, behind one interface with two
 * implementations. The keychain one builds a QtKeychain job per call and passes it to runJob,
 * which turns the asynchronous job into a blocking call and its error into a Status. The memory
 * one answers straight from a hash and can be switched to fail. Callers of the keychain store need
 * a running Qt application, because the wait spins an event loop.
 */
#include "platform/credential_store.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

// The separator keeps pairs apart that would otherwise join to the same text: "ab" with "c" and
// "a" with "bc" would both give "abc".
QString keyOf(const QString &service, const QString &account)
{
    return service + QChar(0x1f) + account;
}

// Runs one job to its end with a local event loop; a secret service that
// does not answer in time counts as missing. The job is deleted later, so a
// late answer finds no caller waiting.
CredentialStore::Status runJob(QKeychain::Job *job, int timeoutMs)
{
    // Deletion is left to this function alone, so the job is still there when its error and data
    // are read after the loop.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    job->start();
    // A job may finish inside start(). Calling quit() on a loop that is not yet running has no
    // effect, so entering it then would wait out the whole time-out.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done) {
        // The handler writes to locals of this call, so it must be cut off before returning. The
        // job is not deleted here since it is still running; it deletes itself once it finishes.
        QObject::disconnect(job, nullptr, &loop, nullptr);
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        return CredentialStore::Status::Unavailable;
    }
    job->deleteLater();
    switch (job->error()) {
    case QKeychain::NoError:
        return CredentialStore::Status::Ok;
    case QKeychain::EntryNotFound:
        return CredentialStore::Status::NotFound;
    default:
        return CredentialStore::Status::Unavailable;
    }
}

} // namespace

std::shared_ptr<CredentialStore> CredentialStore::makeDefault()
{
    return std::make_shared<KeychainCredentialStore>();
}

CredentialStore::Status MemoryCredentialStore::get(const QString &service, const QString &account, QString &secret)
{
    // Counted before the availability check, so refused calls count too.
    ++calls;
    if (unavailable)
        return Status::Unavailable;
    const auto it = m_secrets.constFind(keyOf(service, account));
    if (it == m_secrets.cend())
        return Status::NotFound;
    secret = *it;
    return Status::Ok;
}

CredentialStore::Status MemoryCredentialStore::set(const QString &service, const QString &account,
                                                   const QString &secret)
{
    ++calls;
    if (unavailable)
        return Status::Unavailable;
    m_secrets.insert(keyOf(service, account), secret);
    return Status::Ok;
}

CredentialStore::Status MemoryCredentialStore::remove(const QString &service, const QString &account)
{
    ++calls;
    if (unavailable)
        return Status::Unavailable;
    m_secrets.remove(keyOf(service, account));
    return Status::Ok;
}

// Looks at the hash directly: it neither adds to calls nor heeds unavailable.
bool MemoryCredentialStore::contains(const QString &service, const QString &account) const
{
    return m_secrets.contains(keyOf(service, account));
}

CredentialStore::Status KeychainCredentialStore::get(const QString &service, const QString &account,
                                                     QString &secret)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    const Status st = runJob(job, m_timeoutMs);
    // The job is still valid here, as deleteLater waits for control to return to an event loop. On
    // any other status secret keeps its old value.
    if (st == Status::Ok)
        secret = job->textData();
    return st;
}

CredentialStore::Status KeychainCredentialStore::set(const QString &service, const QString &account,
                                                     const QString &secret)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setTextData(secret);
    return runJob(job, m_timeoutMs);
}

CredentialStore::Status KeychainCredentialStore::remove(const QString &service, const QString &account)
{
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    const Status st = runJob(job, m_timeoutMs);
    return st == Status::NotFound ? Status::Ok : st;
}
