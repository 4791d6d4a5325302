// File names between the system's bytes and the program's text. A Linux file name is any bytes
// but '/' and NUL and need not be UTF-8; QFile::decodeName turns such bytes into U+FFFD, after
// which QFile::encodeName names another file (or none). These keep every byte: a name read from
// the system is decoded with decodeFileName, and every path handed to the system is encoded with
// encodeFileName, so a file found under a name that is no UTF-8 is opened, recovered and named
// after as any other. A UTF-8 name reads and encodes exactly as with QFile.
#pragma once

#include "platform/core/text.h"

#include <QByteArray>
#include <QString>

#include <string_view>

namespace wizard {

// The bytes of `name` for the system: UTF-8, with each byte that decodeFileName carried as a
// lone surrogate given back as that byte.
inline QByteArray encodeFileName(const QString& name)
{
    return QByteArray::fromStdString(platform::toUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(name.utf16()), static_cast<size_t>(name.size()))));
}

// The text of a name the system gave as `bytes` (see platform::fromFileName).
inline QString decodeFileName(std::string_view bytes)
{
    // Qt's decoder is the fast one; it is exact unless it met a byte it had to replace.
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (!text.contains(QChar::ReplacementCharacter))
        return text;
    return QString::fromStdU16String(platform::fromFileName(bytes));
}

inline QString decodeFileName(const QByteArray& bytes)
{
    return decodeFileName(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

} // namespace wizard
