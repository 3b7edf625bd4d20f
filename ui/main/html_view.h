// The message view: a web view that shows page text and nothing else. It
// runs in an off-the-record profile of its own with JavaScript off; a request
// interceptor lets through only data: addresses and the pages the program
// serves itself, so remote pictures, style sheets, fonts, frames and file:
// references never load. The view shows only pages it loaded itself: links,
// forms and refreshes do not move it, and a click on a web or mail link
// opens it on the desktop (forms send nothing anywhere). Pages of any size show
// (setHtml stops at a data: address of 2 MB; larger ones are served by the
// program), but one the engine would take minutes to lay out is shown in
// part (view_limits.h). A page that cannot be shown is said to be so, never
// taken for one shown; and a page still busy when the next one is asked for
// does not hold that one up.
#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineView>

#include <functional>

class QWebEngineProfile;

class HtmlView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit HtmlView(QWidget *parent = nullptr);
    ~HtmlView() override;

    // "brindlecot.html" in the temporary folder: the location relative
    // references of every page resolve against. Nothing writes the file.
    static QUrl baseLocation();

    // Shows page text (the empty text clears the view).
    void LoadPage(const QString &html, const QUrl &base = baseLocation());
    // The text given last (whole, also when the view shows only part of it).
    const QString &pageText() const { return m_text; }
    // True from LoadPage until the view reports the page finished.
    bool loading() const { return m_loading; }
    // Waits (running the event loop) until the page has loaded; false when
    // it did not within timeoutMs.
    bool waitForLoad(int timeoutMs);

    // Prints what the view shows into PDF bytes, once the page has loaded,
    // on pages of the local paper size with 28-point margins. Empty bytes
    // and error on failure.
    QByteArray printToPdfBytes(int timeoutMs, QString *error);

    // The address a click on a link hands to the desktop: http and https
    // ones as they are, mailto ones without the "attach" and "attachment"
    // fields some mail programs act on; "" for every other address.
    static QString desktopAddress(const QUrl &url);

    // The view's profile: off the record, shared by every message view.
    static QWebEngineProfile *profile();

    // Makes the program's own page scheme known; runs before the first
    // profile is made (the engine ignores later registrations).
    static void registerScheme();

    // True when the last page given could not be shown: the view shows a
    // notice that says so, and printing refuses.
    bool failedToShow() const { return m_failed; }
    // What the view shows in place of a page it could not show.
    static QString failureNotice(const QString &why);

    // For tests: the longest data: address handed to the engine directly
    // (-1 for the built-in one), and served pages that fail to load.
    static void setDirectLoadLimit(qsizetype addressLength);
    static void setServedPagesFail(bool fail);

Q_SIGNALS:
    void pageLoaded(bool ok);

protected:
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    void display(const QString &html);
    void failed(const QString &why);
    void endPageProcess();
    void restarted();
    bool ownAddress(const QUrl &url) const;
    void strayed();
    void restoreLater();

    static constexpr int kMaxRestores = 20;
    QString m_text;
    QUrl m_base;
    QUrl m_servedUrl;
    bool m_loading = false;
    bool m_started = false;
    bool m_shown = false;          // the page given has finished loading
    bool m_strayed = false;        // the engine moved the view elsewhere
    bool m_restorePending = false; // its own page is about to be shown again
    int m_restores = 0;
    quint64 m_serial = 0;
    quint64 m_displays = 0;
    bool m_failed = false;     // the page given could not be shown
    QString m_failure;
    bool m_sawStart = false;   // the engine started a load since the last display
    bool m_restarting = false; // the engine's page process is being ended
    QString m_shownText;       // what the last display was given
};
