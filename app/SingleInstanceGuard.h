#pragma once

#include <QSharedMemory>
#include <QString>

// Refuses a second run of the same executable file: the first instance holds
// a one-byte shared-memory segment keyed by the file's path until it ends.
class SingleInstanceGuard
{
public:
    enum Result {
        Acquired,       // this process is the only instance and holds the segment
        AlreadyRunning, // another instance from the same file holds it
        CreateFailed,   // the segment could not be created for another reason
    };

    explicit SingleInstanceGuard(const QString& key);

    Result acquire();
    QString errorString() const;

private:
    QSharedMemory m_memory;
};
