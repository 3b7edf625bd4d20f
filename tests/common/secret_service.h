// A desktop's secret service for one test: a private session bus
// (dbus-daemon with its own address and no service activation) and
// gnome-keyring-daemon on it, its login keyring made in the given home and
// unlocked with a test password. While alive, this process's environment
// points at that bus (and names no desktop, so the credential store picks
// the secret service); the old values come back afterwards. One per process:
// the service's client stays bound to the first bus it met.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>

class PrivateSecretService
{
public:
    explicit PrivateSecretService(const QString &home);
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService &) = delete;
    PrivateSecretService &operator=(const PrivateSecretService &) = delete;

    // Empty when the service answers; else why it could not start.
    QString failure() const { return m_failure; }
    QString keyringFolder() const { return m_home + QStringLiteral("/.local/share/keyrings"); }
    // The keyring's own file (encrypted with the test password).
    QString keyringFile() const { return keyringFolder() + QStringLiteral("/login.keyring"); }

private:
    bool start();
    void stop(QProcess &p);
    void setEnv(const char *name, const QByteArray *value);

    QString m_home, m_run;
    QProcess m_bus, m_keyring;
    QString m_failure;
    QHash<QByteArray, QByteArray> m_saved; // variables changed, with their old values
    QList<QByteArray> m_unset;             // variables that were not set
    static bool s_started;
};
