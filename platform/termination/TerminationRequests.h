#pragma once

#include <QObject>

class QSocketNotifier;

// Hands the system's requests to end the program to the event loop: SIGTERM
// (kill, a service manager, the session ending), SIGINT (Ctrl+C in a
// terminal) and SIGHUP (the terminal or session going away). Without it they
// end the process at once, skipping the shutdown that the tray's exit entry
// runs: pages get no close frame, the window state is not stored, the
// scanner is not shut down and the single-instance segment stays behind.
//
// Only the first request is handed on: after it the requests take their
// default action again, so a shutdown that hangs can still be ended. One
// instance per process; the previous handlers come back when it goes.
class TerminationRequests : public QObject
{
    Q_OBJECT

public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;

    // False when the handlers could not be installed (or another instance
    // holds them): the requests then end the process as before.
    bool isActive() const;

signals:
    // On the GUI thread, once per request received.
    void terminationRequested(int signalNumber);

private:
    void readRequests();

    QSocketNotifier* m_notifier = nullptr;
};
