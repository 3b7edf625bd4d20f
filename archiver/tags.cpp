/*
 * Turns a JSON object of message tags into plain strings and joins some of them into one note.
 * readTags matches the keys without regard to letter case and passes each value through textForm,
 * directly for single values or by way of appendList for the two that gather lists.
 * mailStewardNote then works on the filled fields alone.
 */
#include "archiver/tags.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

QString textForm(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers are written without fraction or exponent, so 12.0 gives "12"; others get
        // 17 significant digits, enough to read back the same double.
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default: return QString(); // null, undefined
    }
}

void appendList(QString &to, const QJsonValue &v)
{
    // The comma depends on the text gathered so far, not on the new element: "a", null, "b" gives
    // "a,,b", while a leading null leaves no trace.
    auto add = [&to](const QString &s) {
        if (!to.isEmpty())
            to += u',';
        to += s;
    };
    if (v.isArray()) {
        for (const QJsonValue &e : v.toArray())
            add(textForm(e));
    } else {
        add(textForm(v));
    }
}

} // namespace

QString TagValues::mailStewardNote() const
{
    QString n;
    for (const QString *s : {&as, &note, &tk}) {
        if (s->isEmpty())
            continue;
        if (!n.isEmpty())
            n += QStringLiteral("; ");
        n += *s;
    }
    return n;
}

bool readTags(const QString &tagJson, TagValues &out, QString *error)
{
    // Cleared first, so a failed parse leaves no values from an earlier message.
    out = TagValues();
    if (tagJson.isEmpty() || tagJson == QLatin1String("{}") || tagJson == QLatin1String("{ }"))
        return true;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(tagJson.toUtf8(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        // Valid JSON such as "[1]" has no parser error to quote, hence the fixed text.
        if (error)
            *error = pe.error != QJsonParseError::NoError
                ? pe.errorString() + QStringLiteral(" at offset ") + QString::number(pe.offset)
                : QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject obj = doc.object();
    // Keys that differ only in case meet here: for single values the later one replaces the
    // earlier, for kw and pr both are gathered. Unknown keys are skipped.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const QString key = it.key().toLower();
        if (key == u"as") out.as = textForm(it.value());
        else if (key == u"im") out.im = textForm(it.value());
        else if (key == u"mc") out.mc = textForm(it.value());
        else if (key == u"nt") out.note = textForm(it.value());
        else if (key == u"tk") out.tk = textForm(it.value());
        else if (key == u"kw") appendList(out.keywords, it.value());
        else if (key == u"pr") appendList(out.project, it.value());
    }
    return true;
}
