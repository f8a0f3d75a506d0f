#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace quarn::launcher {

// Posts funnel milestones (launcher window shown, client downloaded, client verified) to the
// funnel endpoint of the launcher configuration. A random identifier, created once per user
// account in the launcher's settings store, ties the events of one machine together; when it is
// created it is also written to "orvaneShared.json" in the client's data folder, if that folder
// exists. Nothing waits for the answer, except that an ending launcher gives events still on the
// way a short grace (isBusy). A step's first-time flag turns false only once the service took its
// event with a 2xx answer, so a lost event is sent as a first one again.
class TFunnelEventSender : public QObject {
    Q_OBJECT
public:
    static const char FUNNEL_UUID_KEY[];
    static const char SHARED_FILE_NAME[];

    explicit TFunnelEventSender(QString funnelSettingsKey = QString::fromLatin1(FUNNEL_UUID_KEY),
                                QObject* parent = nullptr);

    // Sends one event; firstTimeKey names the settings flag that tells whether this step happens
    // for the first time on this user account.
    void sendFunnelEvent(const QUrl& funnelUrl, const QString& step, const QString& firstTimeKey);

    // Path of the identifier file the game client reads.
    static QString sharedIdentifierFilePath();
    // Events are posted only to absolute http or https addresses.
    static bool isUsableEndpoint(const QUrl& url);

    // An event is on the way: funnelEventAnswered is still to come for it.
    bool isBusy() const { return m_PendingEvents > 0; }

signals:
    // The POST of a step ended (Failed: no answer, or no 2xx answer).
    void funnelEventAnswered(QString Step, bool Failed);

private:
    QString m_FunnelSettingsKey;
    int m_PendingEvents = 0;
};

} // namespace quarn::launcher
