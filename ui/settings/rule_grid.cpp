/*
 * Holds mailbox rules as rows of seven texts for a table view and keeps their connector cells
 * consistent. Column 1 connects columns 0 and 2, and column 5 connects 4 and 6. load parses the
 * rules and adds blank rows to type into, and encode turns the filled rows back into rule fields.
 * In between, setCell cleans what is written, while editEnded and tab fill in or clear connectors
 * as their neighbours change.
 */
#include "ui/settings/rule_grid.h"

#include <QBrush>
#include <QColor>

#include <algorithm>

namespace {
// The body is a rule's last field.
mbentry::Place place(int col) { return col == 6 ? mbentry::Place::Last : mbentry::Place::Inner; }
} // namespace

RuleGridModel::RuleGridModel(QObject *parent) : QAbstractTableModel(parent) {}

// Needed before any editing: while both words are empty, holdsConnector takes an empty cell for a
// connector and nothing is filled in.
void RuleGridModel::setConnectors(const QString &orWord, const QString &andWord)
{
    m_or = orWord;
    m_and = andWord;
}

void RuleGridModel::setHeadings(const QStringList &headings)
{
    m_headings = headings;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 6);
}

void RuleGridModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void RuleGridModel::load(const QStringList &ruleFields)
{
    beginResetModel();
    m_rows.clear();
    for (const QString &f : ruleFields)
        m_rows << mbentry::parseRule(f);
    for (int i = 0; i < kBlankRows; ++i)
        m_rows << mbentry::Rule{};
    endResetModel();
}

QStringList RuleGridModel::encode() const
{
    QStringList rules;
    for (const mbentry::Rule &r : m_rows) {
        mbentry::Rule t;
        // Cleaning and trimming work on a copy, so the grid goes on showing the text as it was
        // entered.
        for (size_t c = 0; c < t.size(); ++c)
            t[c] = mbentry::clean(r[c], place(int(c))).trimmed();
        // Columns 1 and 5 are left out of the test, so a row with nothing but connectors is
        // dropped like a blank one.
        if ((t[0] + t[2] + t[3] + t[4] + t[6]).isEmpty())
            continue;
        rules << mbentry::encodeRule(t);
    }
    return rules;
}

QString RuleGridModel::cell(int row, int col) const
{
    // The range check lets callers ask for a neighbouring cell without testing first; outside the
    // grid they get an empty text.
    if (row < 0 || row >= m_rows.size() || col < 0 || col > 6)
        return {};
    return m_rows[row][size_t(col)];
}

void RuleGridModel::setCell(int row, int col, const QString &text)
{
    if (row < 0 || row >= m_rows.size() || col < 0 || col > 6)
        return;
    m_rows[row][size_t(col)] = mbentry::clean(text, place(col));
    const QModelIndex i = index(row, col);
    Q_EMIT dataChanged(i, i);
}

bool RuleGridModel::holdsConnector(int row, int col) const
{
    // Case and surrounding blanks are ignored, so with "or" as the word a typed " OR " is left as
    // it stands.
    const QString t = cell(row, col).trimmed();
    return t.compare(m_or, Qt::CaseInsensitive) == 0 || t.compare(m_and, Qt::CaseInsensitive) == 0;
}

void RuleGridModel::editEnded(int row, int col)
{
    if (col == 1 || col == 5) {
        if (holdsConnector(row, col))
            return;
        // Any other text is replaced. With both neighbours filled, a typed "xyz" becomes the "or"
        // word; with one of them empty, the cell is cleared.
        setCell(row, col, !empty(row, col - 1) && !empty(row, col + 1) ? m_or : QString());
    } else if (col == 2 || col == 6) {
        if (!empty(row, col) && !empty(row, col - 2)) {
            // A connector already chosen is kept, so correcting the second value does not turn an
            // "and" back into "or".
            if (!holdsConnector(row, col - 1))
                setCell(row, col - 1, m_or);
        } else {
            setCell(row, col - 1, QString());
        }
    }
}

RuleGridModel::Cell RuleGridModel::tab(int row, int col, bool shift)
{
    if (!shift) {
        switch (col) {
        case 0:
        case 4:
            // The connector is filled in before its second value exists; leaving column 2 or 6
            // empty clears it again.
            if (!empty(row, col) && !holdsConnector(row, col + 1))
                setCell(row, col + 1, m_or);
            return {row, col + 1};
        case 2:
            if (empty(row, 2))
                setCell(row, 1, QString());
            // Column 3 cannot be edited, so Tab steps from 2 to 4, and Shift+Tab goes from 4 back
            // to 2.
            return {row, 4};
        case 6:
            if (empty(row, 6))
                setCell(row, 5, QString());
            // Past the last row the edit just ends.
            return row + 1 < m_rows.size() ? Cell{row + 1, 0} : Cell{-1, -1};
        default:
            return {row, col + 1};
        }
    }
    switch (col) {
    // Going backwards stops at the row's first cell and does not climb to the row above.
    case 0: return {row, 0};
    case 2:
    case 6:
        if (empty(row, col))
            setCell(row, col - 1, QString());
        return {row, col - 1};
    case 4: return {row, 2};
    default: return {row, col - 1};
    }
}

void RuleGridModel::removeRules(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    // A repeated index would remove a second, unselected row. For 4, 1, 1 the list becomes 1, 4;
    // row 1 goes first, and old row 4 is then removed at 3.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Topmost first, each later index shifted by the removals before it.
    int removed = 0;
    beginResetModel();
    for (int r : rows) {
        const int at = r - removed;
        if (at < 0 || at >= m_rows.size())
            continue;
        m_rows.removeAt(at);
        // Each removed row is made up for by a blank one at the end, so the grid keeps its number
        // of rows.
        m_rows << mbentry::Rule{};
        ++removed;
    }
    endResetModel();
}

int RuleGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int RuleGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 7; }

QVariant RuleGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int c = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return cell(index.row(), c);
    case Qt::TextAlignmentRole:
        return (c == 1 || c == 3 || c == 5) ? QVariant(Qt::AlignCenter) : QVariant();
    case Qt::BackgroundRole:
        return c == 3 ? QVariant(QBrush(QColor(243, 246, 250))) : QVariant();
    default: return {};
    }
}

QVariant RuleGridModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole)
        return m_headings.value(section);
    return {};
}

Qt::ItemFlags RuleGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The fixed "and" column is never opened; the view decides when the others open.
    if (index.column() != 3)
        f |= Qt::ItemIsEditable;
    return f;
}

bool RuleGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    // Going through setCell gives typed text the same cleaning and change signal as text set by
    // code. The connectors are not adjusted here but in editEnded and tab.
    setCell(index.row(), index.column(), value.toString());
    return true;
}
