// Secrets (the archive-database and SSH passwords) kept outside the settings
// file: the desktop's secret service through QtKeychain, or memory in tests.
// Every call is synchronous for the caller.
#pragma once

#include <QHash>
#include <QString>

#include <memory>

class CredentialStore
{
public:
    enum class Status {
        Ok,          // done (for get: a secret was found)
        NotFound,    // get: no secret stored under that name
        Unavailable, // no secret service answered; nothing was stored
    };

    virtual ~CredentialStore() = default;
    virtual Status get(const QString &service, const QString &account, QString &secret) = 0;
    virtual Status set(const QString &service, const QString &account, const QString &secret) = 0;
    // Removing a secret that is not there is Ok.
    virtual Status remove(const QString &service, const QString &account) = 0;

    // The desktop's secret service (QtKeychain), never its plain-file fallback.
    static std::shared_ptr<CredentialStore> makeDefault();
};

// Keeps secrets in memory only; can play a missing secret service.
class MemoryCredentialStore : public CredentialStore
{
public:
    Status get(const QString &service, const QString &account, QString &secret) override;
    Status set(const QString &service, const QString &account, const QString &secret) override;
    Status remove(const QString &service, const QString &account) override;

    bool unavailable = false; // when true every call answers Unavailable
    int calls = 0;
    bool contains(const QString &service, const QString &account) const;

private:
    QHash<QString, QString> m_secrets;
};

class KeychainCredentialStore : public CredentialStore
{
public:
    explicit KeychainCredentialStore(int timeoutMs = 5000) : m_timeoutMs(timeoutMs) {}
    Status get(const QString &service, const QString &account, QString &secret) override;
    Status set(const QString &service, const QString &account, const QString &secret) override;
    Status remove(const QString &service, const QString &account) override;

private:
    int m_timeoutMs;
};
