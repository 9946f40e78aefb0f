#pragma once
// Conversions between the window texts (QString) and the core's strings: messages are UTF-8, file
// names are in the file system's encoding.
#include <QFile>
#include <QString>

#include <string>
#include <string_view>

inline QString ToQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string ToStdString(const QString& text) { return text.toStdString(); }
inline std::string ToFileName(const QString& name) { return QFile::encodeName(name).toStdString(); }
inline QString FromFileName(const std::string& name)
{
    return QFile::decodeName(QByteArray::fromStdString(name));
}
