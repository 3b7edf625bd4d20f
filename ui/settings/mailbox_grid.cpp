/*
 * Holds the grid's rows apart from the stored entries: load() turns each entry into a row, and
 * clicks change the rows alone. A click comes in through setData, which stores the archive box and
 * emits checkClicked; cellAction then works out the tags for the clicked row or the selection, and
 * dataChanged refreshes the view. The row tint is the exception, as data() reads it from the live
 * entry list on each query.
 */
#include "ui/settings/mailbox_grid.h"

#include <QBrush>

#include "mailstore/mailbox_entry.h"
#include "ui/settings/prefs_values.h"

namespace {
Qt::CheckState stateOf(const QString &tag)
{
    if (tag == QLatin1String("1"))
        return Qt::Checked;
    if (tag == QLatin1String("-1"))
        return Qt::Unchecked;
    return Qt::PartiallyChecked;
}
} // namespace

MailboxGridModel::MailboxGridModel(QObject *parent) : QAbstractTableModel(parent) {}

void MailboxGridModel::load(const QStringList &entries)
{
    beginResetModel();
    m_rows.clear();
    for (const QString &e : entries) {
        // Fields 0 to 3 are read unchecked below, so the list has to come back with at least four.
        const QStringList f = mbentry::ownFields(e, QStringLiteral("0"));
        Row r;
        r.url = f[0];
        r.name = prefsui::displayName(f[0]);
        r.archive = f[1] == QLatin1String("1");
        // A row that is not archived keeps the default "-1" tags whatever its entry holds; in an
        // archived one, a value other than "1" or "-1" becomes "0".
        if (r.archive) {
            r.attachTag = (f[2] == QLatin1String("1") || f[2] == QLatin1String("-1")) ? f[2] : QStringLiteral("0");
            r.inlineTag = (f[3] == QLatin1String("1") || f[3] == QLatin1String("-1")) ? f[3] : QStringLiteral("0");
        }
        m_rows << r;
    }
    endResetModel();
}

void MailboxGridModel::setTint(const QColor &accent, bool dark)
{
    m_accent = accent;
    m_dark = dark;
    // An empty model has no valid index to name in the signal.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, 3), {Qt::BackgroundRole});
}

void MailboxGridModel::setHeadings(const QStringList &headings)
{
    m_headings = headings;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 3);
}

// Switching archiving on resets both choices to "0", switching it off to "-1". It reads r.archive,
// so that has to be set first.
void MailboxGridModel::archiveRule(Row &r)
{
    const QString tag = r.archive ? QStringLiteral("0") : QStringLiteral("-1");
    r.attachTag = tag;
    r.inlineTag = tag;
}

void MailboxGridModel::changedRow(int r) { Q_EMIT dataChanged(index(r, 0), index(r, 3)); }

void MailboxGridModel::cellAction(int row, int col, const QList<int> &selected, bool skipAttachments, bool skipInline)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const bool many = selected.size() > 1;
    if (col == 0) {
        // The clicked box already has its new state from setData; here that state is what spreads.
        const bool state = m_rows[row].archive;
        if (many) {
            for (int i = 0; i < m_rows.size(); ++i) {
                // Selected rows already in this state keep their tags, except the clicked one,
                // which still needs the rule. With rows 0, 1 and 2 selected, row 1 already on and
                // row 0 just switched on, rows 0 and 2 end with "0" tags and row 1 is untouched.
                if (!selected.contains(i) || (m_rows[i].archive == state && i != row))
                    continue;
                m_rows[i].archive = state;
                archiveRule(m_rows[i]);
                changedRow(i);
            }
        } else {
            archiveRule(m_rows[row]);
        }
        changedRow(row);
        return;
    }
    if (col != 2 && col != 3)
        return;
    // The explicit reference return type lets assignments reach the row; a deduced type would give
    // a copy.
    auto tagOf = [col](Row &r) -> QString & { return col == 2 ? r.attachTag : r.inlineTag; };
    Row &clicked = m_rows[row];
    if (!clicked.archive) {
        tagOf(clicked) = QStringLiteral("-1");
        changedRow(row);
        return;
    }
    QString &tag = tagOf(clicked);
    // An override goes back to "0"; from "0" the global box picks the override. With
    // skipAttachments on, column 2 runs "0", "1", "0"; with it off, "0", "-1", "0".
    if (tag != QLatin1String("0"))
        tag = QStringLiteral("0");
    else
        tag = (col == 2 ? skipAttachments : skipInline) ? QStringLiteral("1") : QStringLiteral("-1");
    const QString newTag = tag;
    if (many) {
        for (int i = 0; i < m_rows.size(); ++i) {
            if (!selected.contains(i))
                continue;
            // Unarchived rows in the selection stay at "-1" whatever the clicked cell became.
            tagOf(m_rows[i]) = m_rows[i].archive ? newTag : QStringLiteral("-1");
            changedRow(i);
        }
    }
    changedRow(row);
}

int MailboxGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int MailboxGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 4; }

QVariant MailboxGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows[index.row()];
    const int c = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return c == 1 ? QVariant(r.name) : QVariant();
    case Qt::CheckStateRole:
        if (c == 0)
            return r.archive ? Qt::Checked : Qt::Unchecked;
        // Without archiving there is no check state, so the view draws no box.
        if ((c == 2 || c == 3) && r.archive)
            return stateOf(c == 2 ? r.attachTag : r.inlineTag);
        return {};
    case Qt::TextAlignmentRole:
        return c == 1 ? QVariant() : QVariant(Qt::AlignCenter);
    case Qt::BackgroundRole: {
        if (!m_live)
            return {};
        // The live list may differ from the loaded rows, so the entry is looked up anew; a
        // negative index leaves the default background.
        const int e = prefsui::entryIndex(*m_live, index.row(), r.url);
        if (e < 0)
            return {};
        if (m_live->at(e).contains(mbentry::kRuleSep)) {
            QColor tint = m_accent;
            tint.setAlpha(0x22); // 221 of 255 transparent
            return QBrush(tint);
        }
        return QBrush(m_dark ? Qt::black : Qt::white);
    }
    default:
        return {};
    }
}

QVariant MailboxGridModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole)
        return m_headings.value(section);
    return {};
}

Qt::ItemFlags MailboxGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const int c = index.column();
    // Has to match the cells for which data() returns a check state.
    if (c == 0 || ((c == 2 || c == 3) && m_rows.value(index.row()).archive))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool MailboxGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= m_rows.size())
        return false;
    // Stored before the signal, since cellAction reads it. For columns 2 and 3 the view's value is
    // dropped: cellAction derives the next of three tags from the current one.
    if (index.column() == 0)
        m_rows[index.row()].archive = value.toInt() == Qt::Checked;
    changedRow(index.row());
    Q_EMIT checkClicked(index.row(), index.column());
    return true;
}
