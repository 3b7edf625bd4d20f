// The application object: every setting, connection, stored statement and
// piece of run-time state of Brindlecot, and the shared operations that do
// not belong to a window. There is exactly one per run, reached through
// App::instance() (or the free function theApp()).
//
// The operations are declared here and implemented in the folder of the
// subsystem they belong to (archive_db/, mailstore/, extract/, archiver/,
// import/, app/ ...), so each folder keeps its own logic.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/texts.h"
#include "platform/rowset.h"

class QTimer;
class QAction;
class ArchiveConnection;   // archive_db/
class SshSession;          // archive_db/
class SshTunnel;           // archive_db/
class CredentialStore;     // platform/
namespace archivedb { struct WriterObserver; } // archive_db/

// Deleters defined by the subsystem that owns the type, so App.h needs
// only forward declarations.
struct ArchiveConnectionDeleter
{
    void operator()(ArchiveConnection *) const;
    // Made and closed by archive_db/, so App needs no more than the name.
    static ArchiveConnection *make();
    static void close(ArchiveConnection *);
};
struct SshSessionDeleter { void operator()(SshSession *) const; };
struct SshTunnelDeleter { void operator()(SshTunnel *) const; };

class App : public QObject, public AppTexts
{
    Q_OBJECT
public:
    App();
    ~App() override;
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    // The one instance (nullptr before it is made and after it is gone).
    static App *instance();

    // --- Version data ----------------------------------------------------
    static constexpr int versionMajor = 1;
    static constexpr int versionMinor = 7;
    static constexpr int versionBug = 0;
    static constexpr int versionNonRelease = 0;
    static constexpr int versionStage = 3; // final release
    QString shortVersion() const { return QStringLiteral("1.7"); }
    QString longVersion() const;

    // --- Events --------------------------------------------------------------
    void Event_Opening();
    void Event_Closing();
    bool IsEventImplemented(const QString &name) const;

    // --- Menu commands (app/menu_commands.cpp, import/; those that open a
    // window in program/window_commands.cpp) --------------------------------
    bool _About_Action();
    bool _FileArchiveEmail_Action();
    bool _FileOpenFile_Action();
    bool _FileOpenFolder_Action();
    bool _HelpHelp_Action();
    bool _HelpViewlog_Action();
    bool _Preferences_Action();
    bool _WindowMainWindow_Action();
    void setFileMenus();

    // Application-level menu-item accessors (the shared actions, by name).
    QAction *FileOpenFile() const;
    QAction *FileOpenFolder() const;
    QAction *FileArchiveEmail() const;
    QAction *HelpViewlog() const;

    // --- Settings file (app/preferences.cpp) --------------------------------
    void Preferences(const QString &mode);

    // --- Notices (ui/notice/) ---------------------------------------------
    void showMessage(const QString &message, const QString &mode);

    // --- Archive database access (archive_db/) -----------------------------
    QString chkSSH(bool keepSession, bool startTunnel);
    void deleteEmail(qint64 archiveId);
    // Runs one statement; kinds "A", "D", "U" are commands (no row set),
    // any other kind a query. A failure gives nullptr and fills errMsg.
    std::unique_ptr<RowSet> execSQL(const QString &statement, const QString &kind);
    // The same with values bound to the statement's "?" in order.
    std::unique_ptr<RowSet> execSQL(const QString &statement, const QString &kind,
                                    const QList<QVariant> &values);
    void getStartDateFromDB();
    // The newest date the archive holds of the mailboxes selected for
    // archiving, up to now (seconds; 0 for none); -1 with errMsg when it
    // could not be read.
    qint64 newestArchivedOfSelection();
    QString MySQLCheck();
    void MySQLClose();
    void MySQLOpen();
    // Server, port, user name, password and database name are all set: the
    // settings MySQLOpen needs to connect.
    bool connectionSettingsComplete() const;

    // --- MailMaven store reader (mailstore/) ------------------------------
    QStringList getEmailsFromMM();
    qint64 getLastDateFromMM();
    QString getSelectedMBoxes(const QString &mode);
    QString loadMBoxes();

    // --- Attachment text extraction (extract/) ----------------------------
    void getPathApacheTika();
    void getPathTesseract();
    QString GetTextFromFile(const QString &fileName, const QByteArray &data, const QString &mimeType);
    static QString HTMLEncode(const QString &text);

    // --- Archiving engine and scheduling (archiver/) ----------------------
    void archiveEmails(qint64 mode);
    void archiveTimerAction(QTimer *timer);
    static QString checkTime(const QString &typed);

    // --- Message file import (import/) -------------------------------------
    void importEmail();

    // --- Log file (app/log.cpp) --------------------------------------------
    // Appends "YYYY-MM-DD HH:MM:SS : text" to logFile (creating it).
    void writeLog(const QString &text);
    // Appends lines as they stand.
    void writeLogRaw(const QStringList &lines);

    // ======================================================================
    // Properties. Read and written directly, by name.
    // ======================================================================

    // Settings (kept by the settings file).
    qint64 autoAddNewMbx = 0;
    qint64 maxCharsImport = 0;
    qint64 skipAttachments = 0;
    qint64 skipInlineAttachments = 0;
    qint64 archiveEvery = 0;
    qint64 archiveEveryUnit = 0;
    qint64 archiveBetween1 = 0;
    qint64 archiveBetween2 = 0;
    qint64 keepPeriod = 0;
    qint64 keepPeriodUnit = 0;
    QStringList MySQL;        // 7: server, port, user, password, database, "1" MailSteward, "1" SSH
    QStringList SSH;          // 6: server, port, user, password, "1" keep password, (cleared)
    QStringList mailBoxesMM;
    QStringList mailBoxesBRC;
    QStringList showCols;
    QString pathToTesseract;
    QString pathToTika;

    // Connections. The archive connection is made with App and lives as
    // long: MySQLOpen and MySQLClose reconnect and close it in place, so a
    // reference to it never dangles. "None" is !dbConnectionBR->isOpen().
    const std::unique_ptr<ArchiveConnection, ArchiveConnectionDeleter> dbConnectionBR;
    std::unique_ptr<SshSession, SshSessionDeleter> SSHsession;
    std::unique_ptr<SshTunnel, SshTunnelDeleter> SSHtunnel;

    // Run-time state.
    bool appStarting = false;
    qint64 appVersion = 0;
    qint64 ArchDateFrom = 0;
    qint64 ArchDateTo = 0;
    QTimer *archiveTimer = nullptr; // owned by App (QObject child)
    QList<std::shared_ptr<RowSet>> emailsFromMM;
    QString errMsg;
    QString homeFolder;
    QString logFile;                // absolute path
    QString osversionText;

    // Window hand-over.
    QString prevWin;
    QStringList importedIDs;
    QStringList impeml;             // absolute paths
    qint64 msgOK = 0;
    bool mainWinOpen = false;

    // Stored statements and the store's file names (app/statements.cpp).
    QString dbCreateTable1, dbCreateTable2;
    QString dbQueryBRList, dbQueryMSList;
    QString dbQueryBRCount, dbQueryMSCount;
    QString dbQueryBROrig, dbQueryMSOrig;
    QString dbQueryBRAtt, dbQueryMSAtt;
    // Our own: empty the stored contents of a message's attachments; "%id%"
    // stands where further conditions joined by "and" can follow.
    QString dbQueryBRAttClear, dbQueryMSAttClear;
    QString dbQueryBRCheckDup, dbQueryMSCheckDup;
    // The duplicate statement loadStatements() sets for a layout.
    static QString builtInDuplicateCheck(bool mailSteward);
    // The import window's project list and the settings window's archived
    // mailboxes ("category", "zzmbx"), one form per layout.
    static QString projectListStatement(bool mailSteward);
    static QString archivedMailboxesStatement(bool mailSteward);
    // The type of MailSteward's date column ("zztype"): a date kept as text
    // does not compare as a date.
    static QString mailStewardDateTypeStatement();
    // A message's fingerprint in the own tables: SQL over the five values
    // the duplicate check compares (subject, sender, recipients, date sent,
    // date received), NULL where the check could never find the row. Equal
    // fingerprints mean equal values, so a unique key on it refuses a copy
    // the check would have found, whichever client wrote it first.
    static QString fingerprintSql(const QString &subject, const QString &from, const QString &to,
                                  const QString &sent, const QString &received);
    // The column definition of brc_emails.emfingerprint.
    static QString fingerprintColumn();
    // A Galera cluster: every batch of our writers first writes the turn row
    // of brc_writer_turns, so two batches that overlap on two nodes
    // conflict and the cluster takes one back. afterConflict: the write
    // first waits until this node has applied what the cluster committed
    // before (the batch that won).
    static QString writerTurnsTable();
    static QString writerTurnsLeaseColumns(); // for a table made before the lease
    static QString writerTurnsRows();
    static QString writerTurnStatement(bool afterConflict);
    // Own tables: the rows of the turn table a batch writes instead (see
    // ArchiveWriter::turnRows).
    static QString writerTurnRowsStatement(bool afterConflict, const QList<int> &rows);
    // The lease on the turn: the writers that have it (a node's, or in own
    // tables one path's), so the others wait instead of writing batches the
    // cluster takes back; it runs out 2 s after it was last renewed, and is
    // handed to writers that wait. The state (zzholder, zzlive, zzwaiting),
    // a claim, the hand-over, the release and a waiting writer's note (all
    // take the holder's name as values).
    static QString writerLeaseState();
    static QString writerLeaseClaim();
    static QString writerLeaseHandOver();
    static QString writerLeaseRelease();
    static QString writerLeaseWaiting();
    static QString writerLeaseRenewal(); // own tables, whose batches leave row 1 alone
    QString dbQueryBRLastDate, dbQueryMSLastDate;
    QString dbQueryBRInsert1, dbQueryBRInsert4;
    QString dbQueryMSInsert1, dbQueryMSInsert2, dbQueryMSInsert3, dbQueryMSInsert4;
    QString dbQueryMSUpdate1;
    QString dbQueryMLlastid;
    QString dbQueryMMList, dbQueryMMLastDate;
    QString dbMessageIndex, dbTagLibrary;
    // Gives the 26 properties above their values (start-up step 4).
    void loadStatements();

    // ======================================================================
    // State of our own that the design leaves to us. Each subsystem keeps
    // its additions inside its own block.
    // ======================================================================

    // -- app: settings of ours, credential store, menus --
    QString makerServer;            // base URL of the maker's web server (version check, manual)
    std::shared_ptr<CredentialStore> credentials; // made on first use by Preferences; tests set their own
    // Base URL of the maker's server: makerServer, else BRC_MAKER_SERVER, else
    // the built-in address (fills makerServer when it is empty).
    QString makerBaseUrl();
    QString productPageUrl();        // base + "/products/brindlecot/"
    void checkForNewVersion();       // the start-up version check (app/version_check.cpp)
    // Last file-system error of Preferences (empty when it succeeded); the
    // old settings file stays in place when a write fails.
    QString prefsError;
    bool credentialNoticeGiven = false; // the missing-secret-service notice is shown once per run
    // The store did not answer when these passwords were read: their empty
    // fields mean "not known", so a write leaves the stored secrets alone.
    bool mysqlSecretUnread = false;
    bool sshSecretUnread = false;
    QList<QAction *> menuActions;   // the shared menu entries, found by objectName
    QAction *menuAction(const QString &name) const;
    // Set when the program was asked to quit (File > Quit, a signal, the
    // session's end): a run under way stops at its next pause, and no
    // notice waits for an answer any more.
    bool quitting = false;

    // -- archive_db --
    // SSH host keys are trusted only from our known-hosts file. chkSSH
    // refuses an unknown (" (S7.a)") or changed (" (S7.b)") key and leaves
    // the server's SHA256 fingerprint in sshOfferedFingerprint; the settings
    // window shows it and, when the user accepts it, calls chkSSHTrust with
    // that fingerprint: it connects again, stores the key only if the server
    // still shows the same fingerprint, and returns what chkSSH(false, false)
    // would.
    QString sshOfferedFingerprint;
    QString chkSSHTrust(const QString &fingerprint);
    static QString sshKnownHostsFile(); // Kestrune/ssh_known_hosts
    // The forward's local port; when it is taken a free port is used, and
    // MySQLOpen connects to whichever the forward got.
    quint16 sshTunnelLocalPort = 33070;
    int sshConnectTimeoutSec = 30;
    // deleteEmail's outcome: true only when every row of the message went.
    bool lastDeleteOk = false;
    // Handed to every archive writer of a run or import (tests, the
    // in-progress record): told of each message's rows and each batch.
    std::shared_ptr<archivedb::WriterObserver> writerObserver;

    // -- mailstore --
    // An archive run reads the store's selection this many rows at a time.
    qsizetype storePageRows = 500;

    // -- extract --
    // A text extraction program still running after this long is killed and
    // the attachment gets no text; the run goes on.
    int extractTimeoutMs = 120000;
    // GetTextFromFile could not read an attachment (the program failed, was
    // stopped at the time-out, or the picture does not decode); the caller's
    // message is stored without that text.
    Q_SIGNAL void extractionFailed(const QString &fileName, const QString &reason);

    // -- archiver --
    bool archiveRunning = false;    // guards against a nested run
    // A run started from the archive-now window, from its Start until that
    // run has returned: it is set before archiveRunning and cleared after.
    bool archiveNowRunning = false;
    // Emitted after each message of an interactive run (and for "Nothing to
    // do."): the running counts and the progress field's text built from them.
    Q_SIGNAL void archiveProgress(qint64 newCount, qint64 duplicates, qint64 updates,
                                  qint64 tooOld, const QString &fieldText);
    // Empty after a run that reached its finish; otherwise why it stopped
    // (the run has already logged it and restored the menu and cursor).
    QString archiveError;
    // Emails the last run selected but did not archive (failed, or never
    // reached); 0 after a run that stopped before its message loop.
    qint64 archiveMissed = 0;
    // A timed run's failure has been posted as a notification; set until a
    // run works, so an archive that stays unreachable is told of once.
    bool archiveFailureTold = false;
    // One tick of the archive timer at the local time of day hhmm
    // (hour x 100 + minute); archiveTimerAction passes the clock's.
    void archiveTimerTick(int hhmm);
    // Whether hhmm lies in the daily window from..to (both 0: no window).
    static bool inArchiveWindow(qint64 from, qint64 to, int hhmm);
    // The tick's log text "Archive between a and b.".
    static QString archiveBetweenText(qint64 from, qint64 to);
    bool archiveLogErrorShown = false; // the log failure is told once per streak
    // -- import --
    bool importRunning = false;

private:
    static App *s_instance;
};

inline App *theApp() { return App::instance(); }
