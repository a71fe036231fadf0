// Text files of the program (error.log, remarks.dat, prodactive.dat, message
// tables, report files) and whole-file replacement.
//
// Format written: the byte order mark FF FE, then the lines in UTF-16
// little-endian, each line followed by CR LF (0D 00 0A 00), the last one too.
// An empty list of lines gives the two bytes of the byte order mark alone.
//
// Reading detects the encoding by the first bytes: FF FE UTF-16 little-endian,
// FE FF UTF-16 big-endian, EF BB BF UTF-8; without a byte order mark the file
// is single-byte text of the system code page. Lines end at CR LF, at a lone
// LF or at a lone CR; a line break at the very end adds no empty line. Blank
// lines and trailing blanks are kept as they are.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv {

// The bytes of a file to be written, given piece by piece, from the start
// again as often as asked: a writer that first compares them with the file
// there makes them again to write them, and never holds them all at once.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // All pieces together.
  virtual uint64_t Size() const = 0;
  // The next piece, empty at the end; valid until the next call.
  virtual std::string_view Next() = 0;
  // The next piece is the first again.
  virtual void Rewind() = 0;
};

// Replaces the file at `path` with `bytes` by a whole-file replacement
// (platform/sys/file_replacement.h): a failure leaves the old file as it was.
// Raises EFCreateError when the file can't be created or written.
void WriteFileAtomically(const QString& path, const QByteArray& bytes);

// The same, except when `path` names a regular file that holds exactly
// `bytes` already: it is then left as it is and flushed to the disk with its
// folder, so that either way the disk holds `bytes` under that name when the
// call returns. Answers whether the file was replaced. A file that can't be
// read or flushed is replaced as above.
bool WriteFileAtomicallyIfChanged(const QString& path, const QByteArray& bytes);
// The same with the bytes of `source`: compared with the file piece by piece
// as they are made; written to the temporary file piece by piece.
bool WriteFileAtomicallyIfChanged(const QString& path, ByteSource& source);

// Reads the whole file, to its end as it is then; raises EFOpenError when it
// can't be opened or read, and at once, without waiting or reading, when the
// name is a folder, pipe, socket or device (a name starting with ':' is one
// of the program's resources).
QByteArray ReadWholeFile(const QString& path);

// The text of a file's bytes by the rules above, and its lines.
QString DecodeText(const QByteArray& bytes);
QStringList SplitLines(const QString& text);

QStringList ReadTextLines(const QString& path);

// The file bytes of `lines` in the program's text-file form.
QByteArray EncodeUtf16Lines(const QStringList& lines);
// Single-byte text of the system code page as UTF-16 little-endian bytes,
// two at `out` for each byte of `text`: each byte becomes the character
// FromAnsi gives it.
void PutAnsiAsUtf16(std::string_view text, char* out);
void WriteTextLines(const QString& path, const QStringList& lines);

}  // namespace qv
