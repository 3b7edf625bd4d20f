// An archive in either layout filled by a timed archive run with the page
// fixtures, for the message page, the attachment list and the export.
#pragma once

#include "app/preferences.h"
#include "archiver/run_fixture.h"
#include "page_fixtures.h"

namespace pagetest {

using archivefixture::Layout;

class PageArchive : public runtest::RunFixture
{
public:
    // firstStart: the attachment choices of a first start's settings file
    // (attachments not archived) in place of the fixture's keep-everything.
    explicit PageArchive(Layout layout, bool firstStart = false) : RunFixture(layout)
    {
        if (!db->ok())
            return;
        if (firstStart) {
            const QStringList choices = QString::fromUtf8(prefs::defaultFile()).split(u'\n').value(1).split(u'|');
            app.skipAttachments = choices.value(2).toLongLong();
            app.skipInlineAttachments = choices.value(3).toLongLong();
        }
        const qint64 t = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
        using runtest::kInbox;
        using runtest::message;
        ok = writeStore({
            message(kInbox, t, "Inline picture", fixtures::relatedWithImage()),
            message(kInbox, t + 60, "Plain", fixtures::plainOnly("Line one\r\n<b>two</b>")),
            message(kInbox, t + 120, "Latin", fixtures::latin1("ISO-8859-1")),
            message(kInbox, t + 180, "Attachments", fixtures::withAttachments()),
            message(kInbox, t + 240, "Re: a/b\\c", fixtures::plainOnly("second", "Re: a/b\\c")),
        });
        if (ok) {
            timedRun();
            ok = app.archiveError.isEmpty() && app.importedIDs.size() == 5;
            if (!ok)
                ADD_FAILURE() << "archive run: " << app.archiveError.toStdString() << " "
                              << app.importedIDs.join(',').toStdString();
        }
    }

    bool mailSteward() const { return app.MySQL.value(5) == "1"; }

    qint64 idOf(QString subject) const
    {
        subject.replace("\\", "\\\\").replace("'", "''");
        const QString q = mailSteward()
            ? QStringLiteral("select `id` from email where subj_fld = '%1'").arg(subject)
            : QStringLiteral("select emid from brc_emails where emsubject = '%1'").arg(subject);
        return scalar(q).toLongLong();
    }

    bool ok = false;
};

inline const char *layoutName(const ::testing::TestParamInfo<Layout> &info)
{
    return info.param == Layout::Own ? "Own" : "MailSteward";
}

} // namespace pagetest
