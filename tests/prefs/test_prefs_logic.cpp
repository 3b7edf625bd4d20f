// The settings window's plain code: the stored entry formats, the values
// moved between App and the tabs, the key filters, and the three grid
// models, driven as tables of cases without a window.
#include <gtest/gtest.h>

#include <QBrush>

#include "app/App.h"
#include "mailstore/mailbox_entry.h"
#include "mailstore/store_reader.h"
#include "ui/settings/mailbox_grid.h"
#include "ui/settings/prefs_values.h"
#include "ui/settings/retention_grid.h"
#include "ui/settings/rule_grid.h"

using namespace prefsui;

TEST(EntryFormats, TypedSeparatorsNeverSplitAnEntry)
{
    // Every text typed into a rule cell comes back as its own field, also
    // through the store reader's selected-mailbox list.
    const QString typed[] = {QStringLiteral("a{~}b"), QStringLiteral("x|%|y"), QStringLiteral("p(~)q"),
                             QStringLiteral("{{~}~}"), QStringLiteral("|%|%|"), QStringLiteral("ends |%"),
                             QStringLiteral("|%"), QStringLiteral("50% off |")};
    for (const QString &t : typed) {
        // Even indexes hold text, from the sender at 0 and the recipient at 2 to the body at 6;
        // the odd ones hold the connectors between them. The typed text goes into all four text
        // fields.
        mbentry::Rule r{t, QStringLiteral("or"), t, {}, t, {}, t};
        const QString entry = QStringLiteral("imap://u@h/INBOX{~}1{~}0{~}0{~}") + mbentry::encodeRule(r);
        const QStringList f = mbentry::fields(entry);
        // A URL, three flags and one rule make five fields; a separator surviving inside the rule
        // would add more.
        ASSERT_EQ(f.size(), 5) << t.toStdString();
        const mbentry::Rule back = mbentry::parseRule(f[4]);
        EXPECT_EQ(f[4].split(mbentry::kRuleSep).size(), 7) << t.toStdString();
        // What comes back is the cleaned text, not the typed one: separators inside it are
        // removed, not escaped.
        EXPECT_EQ(back[0], mbentry::clean(t)) << t.toStdString();
        EXPECT_EQ(back[1], QStringLiteral("or"));
        EXPECT_EQ(back[6], mbentry::clean(t, mbentry::Place::Last));
        const QString list = mailstore::selectedMailboxes({entry, entry}, false);
        EXPECT_EQ(list.split(mbentry::kListSep).size(), 2) << t.toStdString();
    }
    // Only a text that a "|%|" follows loses a trailing "|%": the body of a
    // rule, its last field, keeps it.
    const struct { const char *typed, *inner, *last; } tails[] = {
        {"50|%", "50|", "50|%"}, {"|%", "|", "|%"}, {"a|%|%", "a%", "a%"}, {"50% off |", "50% off |", "50% off |"},
    };
    // Why the ending matters: 50|% followed by the separator |%| reads 50|%|%|, which splits after
    // 50 and leaves a stray %| for the next field. With the % dropped it reads 50||%| and splits
    // after 50| as it should.
    for (const auto &c : tails) {
        const QString typed = QString::fromLatin1(c.typed);
        EXPECT_EQ(mbentry::clean(typed), QLatin1String(c.inner)) << c.typed;
        EXPECT_EQ(mbentry::clean(typed, mbentry::Place::Last), QLatin1String(c.last)) << c.typed;
    }
    RuleGridModel grid;
    grid.load({});
    grid.setCell(0, 0, QStringLiteral("a|%"));
    grid.setCell(0, 6, QStringLiteral("50|%"));
    EXPECT_EQ(grid.cell(0, 6), QStringLiteral("50|%"));
    ASSERT_EQ(grid.encode().size(), 1);
    EXPECT_EQ(mbentry::parseRule(grid.encode()[0]),
              (mbentry::Rule{"a|", "", "", "", "", "", "50|%"}));
    EXPECT_EQ(mbentry::clean(QStringLiteral("50% off")), QStringLiteral("50% off"));
    // Taking out the inner separator leaves {~}, a separator again, so cleaning has to repeat
    // until none is left.
    EXPECT_EQ(mbentry::clean(QStringLiteral("{{~}~}")), QString());
}

TEST(EntryFormats, KeepCodesAndOverrides)
{
    // A code is a number and one unit letter: blanks around it are trimmed, leading zeros dropped
    // and the letter raised, so 06m gives 6M. A number of zero, a missing or unknown letter or
    // anything behind the letter gives an empty string, which stands for no code.
    const struct { const char *in, *out; } cases[] = {
        {"6m", "6M"}, {" 14d ", "14D"}, {"1Y", "1Y"}, {"60M", "60M"}, {"06m", "6M"},
        {"0W", ""}, {"00y", ""}, {"6", ""}, {"12", ""}, {"6M5", ""}, {"m", ""}, {"6x5m", ""}, {"", ""}, {"6X", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mbentry::validKeepCode(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    EXPECT_EQ(mbentry::parseOverride(QStringLiteral("Import{~}1Y")).keep, QStringLiteral("1Y"));
    EXPECT_EQ(mbentry::parseOverride(QStringLiteral("Import")).keep, QString());
    EXPECT_EQ(mbentry::parseOverride(QStringLiteral("Import")).name, QStringLiteral("Import"));
}

TEST(PrefsValues, ConnectionListsKeepPasswordsAsTyped)
{
    MySqlTab m;
    m.server = QStringLiteral(" db.example.test ");
    m.port = QStringLiteral(" 3306");
    m.user = QStringLiteral(" me ");
    m.password = QStringLiteral(" pw with blanks ");
    m.database = QStringLiteral("arc ");
    m.mailStewardTables = true;
    // The list order is server, port, user, password, database, MailSteward flag, SSH flag. The
    // blanks around the password survive because they may belong to it.
    EXPECT_EQ(mysqlToList(m), (QStringList{"db.example.test", "3306", "me", " pw with blanks ", "arc", "1", "0"}));
    m.useSSH = true;
    EXPECT_EQ(mysqlToList(m).value(0), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(mysqlToList(m).value(6), QStringLiteral("1"));

    const MySqlTab shown = mysqlFromList({"db", "3306", "u", "p", "d", "", "1"});
    EXPECT_EQ(shown.server, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(shown.useSSH);
    EXPECT_FALSE(shown.mailStewardTables);
    EXPECT_FALSE(mysqlFromList({"db", "", "", "", "", "0", "x"}).useSSH);

    SshTab s;
    s.server = QStringLiteral(" host ");
    s.user = QStringLiteral(" user ");
    s.password = QStringLiteral("pw ");
    s.savePassword = true;
    EXPECT_EQ(sshToList(s), (QStringList{"host", "", "user", "pw ", "1", ""}));
    EXPECT_TRUE(sshFromList({"h", "22", "u", "p", "1.0", "x"}).savePassword);
}

TEST(PrefsValues, KeyFilters)
{
    // Time fields: digits, ":" and the editing keys.
    for (int code : {int('0'), int('9'), int(':'), 3, 8, 9, 13, 27, 28, 29, int('{'), int('|'), 127})
        EXPECT_TRUE(timeKeyAllowed(code)) << code;
    for (int code : {int('a'), int(' '), int('-'), int('.'), 30, 31, 0})
        EXPECT_FALSE(timeKeyAllowed(code)) << code;
    // Special keys are mapped to character codes: Backtab gives 9, the code of a tab, and Up gives
    // 30. A letter key gives the code of its text.
    EXPECT_EQ(keyCode(Qt::Key_Backtab, QString()), 9);
    EXPECT_EQ(keyCode(Qt::Key_Up, QString()), 30);
    EXPECT_EQ(keyCode(Qt::Key_A, QStringLiteral("a")), int('a'));

    // The verdict depends on what the cell already holds: no leading 0, no letter before a digit,
    // no second letter. A digit behind the letter is accepted, so 6m5 can be typed; validKeepCode
    // turns such a text down afterwards.
    const struct { const char *cell; int code; KeepKey want; } keep[] = {
        {"", '0', KeepKey::Refuse}, {"6", '0', KeepKey::Accept}, {"", '6', KeepKey::Accept},
        {"", 'm', KeepKey::Refuse}, {"6", 'm', KeepKey::Accept}, {"6", 'Y', KeepKey::Accept},
        {"6m", 'd', KeepKey::Refuse}, {"6m", '5', KeepKey::Accept}, {"6", 'x', KeepKey::Refuse},
        {"6", 30, KeepKey::Refuse}, {"6", 8, KeepKey::Accept}, {"6", 13, KeepKey::CheckThenAccept},
        {"6", 9, KeepKey::CheckThenAccept}, {"6", 27, KeepKey::CheckThenAccept},
    };
    for (const auto &k : keep)
        EXPECT_EQ(int(keepKey(QString::fromLatin1(k.cell), k.code)), int(k.want)) << k.cell << " " << k.code;
    EXPECT_EQ(keepTooltip(QStringLiteral("6M")), QStringLiteral("6 Months"));
    EXPECT_EQ(keepTooltip(QStringLiteral("1D")), QStringLiteral("1 Days"));
    EXPECT_EQ(keepTooltip(QStringLiteral("6X")), QStringLiteral("6 Years"));
}

TEST(PrefsValues, SaveChecksAndConversions)
{
    // Unit 0 is minutes, 5 to 1440, and unit 1 is hours, 1 to 24, so both end at one day. Zero and
    // negative numbers raise no problem here.
    const struct { qint64 n; int unit; bool refused; } interval[] = {
        {4, 0, true}, {5, 0, false}, {1440, 0, false}, {1441, 0, true}, {1, 1, false},
        {24, 1, false}, {25, 1, true}, {30, 1, true}, {0, 0, false}, {-3, 1, false},
    };
    for (const auto &c : interval)
        EXPECT_EQ(!intervalProblem(c.n, c.unit).isEmpty(), c.refused) << c.n << "/" << c.unit;
    EXPECT_EQ(intervalProblem(4, 0), QStringLiteral("Incorrect number of minutes : 4. Use 5 ... 1440.\r"));
    EXPECT_EQ(intervalProblem(30, 1), QStringLiteral("Incorrect number of hours : 30. Use 1 ... 24.\r"));
    EXPECT_EQ(wholeNumber(QString()), 0);
    EXPECT_EQ(wholeNumber(QStringLiteral("12.7")), 12);
    EXPECT_EQ(wholeNumber(QStringLiteral("-4")), -4);
    // The colon is dropped and the rest read as one number: 08:30 becomes 0830, that is 830.
    // loadGeneral below goes the other way, padding 930 to 09:30 and showing 2400 as 23:59, the
    // last minute of the day.
    EXPECT_EQ(timeValue(QStringLiteral("08:30")), 830);
    EXPECT_EQ(timeValue(QStringLiteral("00:00")), 0);

    App app;
    app.archiveBetween1 = 930;
    app.archiveBetween2 = 2400;
    app.autoAddNewMbx = 2;
    app.keepPeriod = -5;
    const GeneralValues v = loadGeneral(app);
    EXPECT_EQ(v.between1, QStringLiteral("09:30"));
    EXPECT_EQ(v.between2, QStringLiteral("23:59"));
    EXPECT_FALSE(v.autoAddNewMbx);
    EXPECT_EQ(v.keepPeriod, QStringLiteral("-5"));
}

TEST(PrefsValues, SaveRebuildsEntriesAndOverrides)
{
    const QString url = QStringLiteral("imap://u@h/INBOX");
    // The columns are the rules part before and after. An "or" goes when the sender or the
    // recipient is empty, an "and" when the body is, and a part without a separator, like "no
    // rule", is dropped. In x|%|y the y sits in the connector's place with no recipient behind it,
    // so it goes and the rule is padded to seven fields.
    const struct { const char *rules; const char *out; } cases[] = {
        {"", ""},
        {"{~}", ""},                                      // a trailing empty field goes
        {"{~}{~}", ""},
        {"{~}alice|%|or|%|bob|%||%|invoice|%|and|%|", "{~}alice|%|or|%|bob|%||%|invoice|%||%|"},
        {"{~}|%|or|%|bob|%||%||%||%|", "{~}|%||%|bob|%||%||%||%|"},
        {"{~}a|%|or|%|b|%||%|s|%|and|%|t", "{~}a|%|or|%|b|%||%|s|%|and|%|t"},
        {"{~}no rule{~}x|%|y", "{~}x|%||%||%||%||%||%|"},  // short rules are padded
    };
    for (const auto &c : cases)
        EXPECT_EQ(rebuiltEntry(url + QStringLiteral("{~}1{~}0{~}0") + QString::fromLatin1(c.rules), true,
                               QStringLiteral("1"), QStringLiteral("0")),
                  url + QStringLiteral("{~}1{~}1{~}0") + QString::fromLatin1(c.out))
            << c.rules;
    EXPECT_EQ(rebuiltEntry(url + QStringLiteral("{~}1"), false, QStringLiteral("-1"), QStringLiteral("-1")),
              url + QStringLiteral("{~}0{~}-1{~}-1"));

    // Names without a valid code are left out: C has none and 0W counts as none. The name stays
    // percent-encoded.
    EXPECT_EQ(rebuildOverrides({"A%20B", "C", "D"}, {" 6m ", "", "0W"}), (QStringList{"A%20B{~}6M"}));

    // Rows follow their mailbox's URL when a refresh moved the entries.
    const QStringList entries{"imap://a{~}1", "imap://new{~}0", "imap://b{~}0"};
    EXPECT_EQ(entryIndex(entries, 0, "imap://a"), 0);
    // The row number is a starting point and the URL decides. b has moved from row 1 to 2, and a
    // URL no longer in the list gives -1, so it cannot be mistaken for another mailbox's entry.
    EXPECT_EQ(entryIndex(entries, 1, "imap://b"), 2);
    EXPECT_EQ(entryIndex(entries, 1, "imap://gone"), -1);
}

TEST(PrefsValues, RetentionListing)
{
    // Names are merged without regard to case, with the first spelling kept, so Work and work make
    // one row that also takes the code of WORK. For Import the later override wins, 2W over 1Y.
    // The invalid 6X is shown as stored.
    const QList<RetentionRow> rows =
        retentionRows({"Work", "imap://u@h/My%20Box"}, {"work", "Import", "Old"},
                      {"Import{~}1Y", "Old{~}6X", "Import{~}2W", "WORK{~}3D"});
    QStringList names, keeps, tips;
    for (const RetentionRow &r : rows) {
        names << r.display;
        keeps << r.keep;
        tips << r.tooltip;
    }
    EXPECT_EQ(names, (QStringList{"Import", "Old", "Work", "imap://u@h/My Box"}));
    EXPECT_EQ(keeps, (QStringList{"2W", "6X", "3D", ""}));
    EXPECT_EQ(tips, (QStringList{"2 Weeks", "6 Years", "3 Days", ""}));
    EXPECT_EQ(retentionOrigin(rows[3]), QStringLiteral("imap://u@h/My%20Box{~}"));
}

TEST(RuleGrid, KeysAndEndOfEditSetTheConnectors)
{
    RuleGridModel m;
    m.load({"alice|%|or|%|bob|%||%|invoice|%||%|", "only sender"});
    EXPECT_EQ(m.rowCount(), 2 + RuleGridModel::kBlankRows);
    EXPECT_EQ(m.cell(1, 0), QStringLiteral("only sender"));

    // Sender typed, Tab: "or" and the connector opens; Tab, Tab out of an
    // empty recipient: the connector is emptied.
    const int r = 2;
    m.setCell(r, 0, QStringLiteral("carol"));
    // tab() comes before editEnded() for the same cell: the key fills in "or" at once and names
    // the next cell. editEnded() may take the connector out again, as it does below when the
    // recipient is left empty.
    auto next = m.tab(r, 0, false);
    EXPECT_EQ(m.cell(r, 1), QStringLiteral("or"));
    EXPECT_EQ(next.col, 1);
    m.editEnded(r, 0);
    next = m.tab(r, 1, false);
    EXPECT_EQ(next.col, 2);
    m.editEnded(r, 1);
    next = m.tab(r, 2, false);
    EXPECT_EQ(next.col, 4); // the "and" column is passed over
    m.editEnded(r, 2);
    EXPECT_EQ(m.cell(r, 1), QString());

    // Recipient first, then the sender ended without Tab: no connector.
    m.setCell(3, 2, QStringLiteral("dave"));
    m.editEnded(3, 2);
    m.setCell(3, 0, QStringLiteral("erin"));
    m.editEnded(3, 0);
    EXPECT_EQ(m.cell(3, 1), QString());
    // A word in a connector cell becomes "or" between two texts; a typed
    // "AND" stays as typed.
    m.setCell(3, 1, QStringLiteral("maybe"));
    m.editEnded(3, 1);
    EXPECT_EQ(m.cell(3, 1), QStringLiteral("or"));
    m.setCell(3, 1, QStringLiteral("AND"));
    m.editEnded(3, 1);
    EXPECT_EQ(m.cell(3, 1), QStringLiteral("AND"));
    // Shift+Tab: the first column stays, the fourth goes back to the second.
    EXPECT_EQ(m.tab(3, 0, true).col, 0);
    EXPECT_EQ(m.tab(3, 4, true).col, 2);
    EXPECT_EQ(m.tab(3, 6, true).col, 5);
    // Tab out of the body of the last row ends the edit.
    EXPECT_EQ(m.tab(m.rowCount() - 1, 6, false).row, -1);

    // A row of connectors only is no rule; one with text in column 3 is.
    m.setCell(4, 1, QStringLiteral("or"));
    m.setCell(5, 3, QStringLiteral("x"));
    EXPECT_EQ(m.encode(), (QStringList{"alice|%|or|%|bob|%||%|invoice|%||%|", "only sender|%||%||%||%||%||%|",
                                       "carol|%||%||%||%||%||%|", "erin|%|AND|%|dave|%||%||%||%|",
                                       "|%||%||%|x|%||%||%|"}));

    // Both indexes refer to the rows before the removal. Applied one after the other, 2 would hit
    // erin once row 0 is gone; here carol goes. The row count ends where it began, with blank rows
    // filling up the end.
    m.removeRules({0, 2});
    EXPECT_EQ(m.rowCount(), 2 + RuleGridModel::kBlankRows);
    EXPECT_EQ(m.cell(0, 0), QStringLiteral("only sender"));
    EXPECT_EQ(m.cell(1, 0), QStringLiteral("erin"));
}

TEST(MailboxGrid, ShowsEntriesAndAppliesClicks)
{
    MailboxGridModel m;
    m.load({"imap://u@h/A%20B{~}1{~}1{~}7", "imap://u@h/C{~}0{~}1{~}1", "imap://u@h/D", "imap://u@h/E{~}1{~}0{~}-1"});
    auto state = [&](int r, int c) { return m.data(m.index(r, c), Qt::CheckStateRole); };
    EXPECT_EQ(m.data(m.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("imap://u@h/A B"));
    EXPECT_EQ(state(0, 0).toInt(), Qt::Checked);
    EXPECT_EQ(m.row(0).attachTag, QStringLiteral("1"));
    // The stored 7 is no known tag and is read as 0, which follows the global setting and shows as
    // partially checked.
    EXPECT_EQ(m.row(0).inlineTag, QStringLiteral("0"));
    EXPECT_EQ(state(0, 3).toInt(), Qt::PartiallyChecked);
    EXPECT_FALSE(state(1, 2).isValid()); // not archived: a plain cell
    EXPECT_EQ(m.row(1).attachTag, QStringLiteral("-1"));
    EXPECT_FALSE(m.row(2).archive);

    // An attachment cell alternates between the global setting and its opposite.
    const struct { const char *before; bool globalSkip; const char *after; } clicks[] = {
        {"1", false, "0"}, {"-1", true, "0"}, {"0", true, "1"}, {"0", false, "-1"},
    };
    // 0 follows the global setting, and a click leaves it for the opposite: 1 while the global
    // setting skips, -1 while it does not. From 1 or -1 these clicks lead back to 0.
    for (const auto &c : clicks) {
        m.load({QStringLiteral("imap://x{~}1{~}") + QLatin1String(c.before) + QStringLiteral("{~}0")});
        m.cellAction(0, 2, {}, c.globalSkip, false);
        EXPECT_EQ(m.row(0).attachTag, QLatin1String(c.after)) << c.before << c.globalSkip;
    }

    // A, B archived, C not; all selected; a click on A's Attachments cell.
    m.load({"imap://a{~}1{~}-1{~}0", "imap://b{~}1{~}1{~}0", "imap://c{~}0"});
    m.cellAction(0, 2, {0, 1, 2}, false, false);
    // The clicked row decides and the other archived rows in the selection take its new value: A
    // goes from -1 to 0, so B becomes 0 too and does not toggle on its own. C is not archived and
    // stays at -1.
    EXPECT_EQ(m.row(0).attachTag, QStringLiteral("0"));
    EXPECT_EQ(m.row(1).attachTag, QStringLiteral("0"));
    EXPECT_EQ(m.row(2).attachTag, QStringLiteral("-1"));

    // A ticked, B and C not; all selected; C's box is ticked by the click.
    m.load({"imap://a{~}1{~}1{~}-1", "imap://b{~}0", "imap://c{~}0"});
    m.setData(m.index(2, 0), Qt::Checked, Qt::CheckStateRole);
    m.cellAction(2, 0, {0, 1, 2}, false, false);
    EXPECT_TRUE(m.row(1).archive);
    EXPECT_EQ(m.row(1).attachTag, QStringLiteral("0"));
    EXPECT_EQ(m.row(2).inlineTag, QStringLiteral("0"));
    EXPECT_EQ(m.row(0).attachTag, QStringLiteral("1")); // A keeps its choices

    // The tint follows the live list: rows with rules, rows without, rows past its end.
    const QStringList live{"imap://a{~}1{~}1{~}-1{~}x|%|", "imap://b{~}0"};
    // The list is passed by pointer, so live has to exist as long as the model may ask it for the
    // tint. It has two entries against the model's three rows.
    m.setLiveEntries(&live);
    m.setTint(QColor(10, 20, 30), true);
    const QColor tinted = m.data(m.index(0, 1), Qt::BackgroundRole).value<QBrush>().color();
    EXPECT_EQ(tinted, QColor(10, 20, 30, 0x22));
    EXPECT_EQ(m.data(m.index(1, 3), Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::black));
    EXPECT_FALSE(m.data(m.index(2, 0), Qt::BackgroundRole).isValid());
}

TEST(RetentionGrid, EditsKeepOnlyValidCodes)
{
    RetentionGridModel m;
    m.load(retentionRows({"A"}, {"B"}, {"A{~}1Y"}));
    EXPECT_EQ(m.data(m.index(0, 1), Qt::ToolTipRole).toString(), QStringLiteral("1 Years"));
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    const struct { const char *typed, *kept; } edits[] = {{"60m", "60M"}, {"6", ""}, {"6M5", ""}, {"0W", ""}};
    for (const auto &e : edits) {
        m.setData(m.index(1, 1), QString::fromLatin1(e.typed), Qt::EditRole);
        // An invalid text empties the cell: after 60m has left 60M there, typing 6 gives an empty
        // cell, not the old code.
        EXPECT_EQ(m.keepCells().value(1), QString::fromLatin1(e.kept)) << e.typed;
    }
}
