/*
 * Packs a row of variants into one byte block and reads single values back out of it. Each value
 * is a tag byte followed by its payload: nothing for null, 8 bytes for numbers, a variable-length
 * size and the data for text and bytes. pack and packedValue must agree on this layout, as there
 * is no index or version in the block.
 */
#include "platform/rowset.h"

#include <cstring>

namespace {

enum Tag : char { Null, Text, Bytes, Integer, Double };

// Writes seven bits per byte, lowest first, with the high bit meaning that more follow: 300
// becomes 0xAC 0x02. Zero still takes one byte, which takeLength needs.
void putLength(QByteArray &out, quint64 n)
{
    do {
        char b = char(n & 0x7f);
        n >>= 7;
        if (n)
            b = char(b | 0x80);
        out.append(b);
    } while (n);
}

// Moves the caller's pointer past the length, leaving it on the payload. It stops only at a byte
// without the high bit, so p must stand at a length written by putLength.
quint64 takeLength(const char *&p)
{
    quint64 n = 0;
    int shift = 0;
    for (;;) {
        const auto b = static_cast<unsigned char>(*p++);
        n |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return n;
        shift += 7;
    }
}

} // namespace

QByteArray RowSet::pack(const QList<QVariant> &row)
{
    QByteArray out;
    for (const QVariant &v : row) {
        if (!v.isValid() || v.isNull()) {
            out.append(Null);
            continue;
        }
        switch (v.typeId()) {
        case QMetaType::LongLong:
        // Widened to 64 bits, so an int comes back as qint64.
        case QMetaType::Int: {
            out.append(Integer);
            const qint64 n = v.toLongLong();
            out.append(reinterpret_cast<const char *>(&n), sizeof n);
            break;
        }
        case QMetaType::Double: {
            out.append(Double);
            const double d = v.toDouble();
            out.append(reinterpret_cast<const char *>(&d), sizeof d);
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            out.append(Bytes);
            putLength(out, quint64(b.size()));
            out.append(b);
            break;
        }
        // Other types are stored as their text and read back as QString.
        default: {
            const QByteArray t = v.toString().toUtf8();
            out.append(Text);
            putLength(out, quint64(t.size()));
            out.append(t);
        }
        }
    }
    out.squeeze();
    return out;
}

QVariant RowSet::packedValue(qsizetype row, int column) const
{
    if (row < 0 || row >= m_packedRows.size() || column < 0)
        return {};
    const QByteArray &b = m_packedRows[row];
    const char *p = b.constData();
    const char *end = p + b.size();
    // Values vary in size, so the walk starts at the first column each time. In the row 7, null,
    // "hi", column 2 is reached by skipping 9 bytes and then 1. A column past the end gives an
    // invalid variant.
    for (int c = 0; p < end; ++c) {
        const char tag = *p++;
        quint64 n = 0;
        if (tag == Text || tag == Bytes)
            n = takeLength(p);
        else if (tag == Integer || tag == Double)
            n = 8;
        if (c == column) {
            switch (tag) {
            case Text: return QString::fromUtf8(p, qsizetype(n));
            case Bytes: return QByteArray(p, qsizetype(n));
            case Integer: {
                qint64 v;
                // The payload can start at any address, so it is copied rather than read through a
                // cast pointer.
                std::memcpy(&v, p, sizeof v);
                return v;
            }
            case Double: {
                double v;
                std::memcpy(&v, p, sizeof v);
                return v;
            }
            default: return {};
            }
        }
        p += n;
    }
    return {};
}
