#include "app/SingleInstanceGuard.h"

SingleInstanceGuard::SingleInstanceGuard(const QString& key)
{
    m_memory.setKey(key);
}

SingleInstanceGuard::Result SingleInstanceGuard::acquire()
{
    // A segment outlives a crashed or killed instance. Detaching our own
    // attachment removes such an orphan, while a live instance's attachment
    // keeps its segment alive, so the create below still refuses it.
    if (m_memory.attach(QSharedMemory::ReadWrite))
        m_memory.detach();

    if (m_memory.create(1, QSharedMemory::ReadWrite))
        return Acquired;
    return m_memory.error() == QSharedMemory::AlreadyExists ? AlreadyRunning : CreateFailed;
}

QString SingleInstanceGuard::errorString() const
{
    return m_memory.errorString();
}
