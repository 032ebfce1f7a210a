#pragma once

#include <QFile>
#include <QIODevice>
#include <QSaveFile>
#include <QString>
#include <QTemporaryFile>

// The file that an export or a rewrite writes, so that a failed write never
// costs the user a file: a regular file (or a new one) is written to a
// temporary file beside it, which takes its place only on commit(); a device
// or pipe that already exists there (/dev/full, a FIFO) is written in place
// and only checked.
//
// Where no file can be made beside an existing one (a writable file in a
// folder that is not), it is rewritten in place, once a copy of its bytes is
// on disk in a named file of the temporary folder, whose path is logged: a
// write that fails or is never committed puts them back, and a process that
// dies meanwhile leaves them there. The copy goes once the write is committed
// or put back. Without room for it the file is not touched and open() fails.
class SafeOutputFile
{
public:
    explicit SafeOutputFile(const QString& path);
    ~SafeOutputFile();
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    bool open();
    // What writers write to: a short write (a full disk) counts as a failure
    // here even where the writer does not look at it.
    QIODevice* device() { return &m_checked; }
    // The file itself, for writers that take its descriptor: one that reads
    // too (libtiff reads back what it wrote), except for a device or pipe.
    QFileDevice* file();
    // True when every byte reached the file and, for a regular file, it
    // replaced the original. On false the original is as it was (or, when
    // there was none, nothing is left).
    bool commit();
    QString errorString() const;

private:
    class CheckedWrites : public QIODevice
    {
    public:
        explicit CheckedWrites(SafeOutputFile* owner) : m_owner(owner) {}
        bool failed = false;
        bool seek(qint64 pos) override;
        qint64 size() const override;

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char* data, qint64 length) override;

    private:
        SafeOutputFile* m_owner;
    };

    enum class Mode { Replace, Device, Rewrite };

    bool openForRewrite();
    bool keepOriginal();
    void restoreOriginal();

    QSaveFile m_replacement;
    QFile m_inPlace;
    Mode m_mode;
    QTemporaryFile m_original; // the rewritten file's bytes until commit or put-back
    bool m_committed = false;
    QString m_error;
    CheckedWrites m_checked{this};
};
