// One virtual data source: its TWAIN state, capabilities, message posting and
// native transfers.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/twain/TwainTypes.h"
#include "platform/twaindsm/Script.h"

namespace twaindsm {

struct Result {
    TW_UINT16 rc = TWRC_SUCCESS;
    TW_UINT16 cc = TWCC_SUCCESS; // meaningful when rc is TWRC_FAILURE
};

class DataSource {
public:
    DataSource(const SourceConfig& config, TW_UINT32 id);

    const SourceConfig& config() const { return m_config; }
    const TW_IDENTITY& identity() const { return m_identity; }
    int state() const { return m_state; }

    // Condition code for DAT_STATUS; reading clears it.
    TW_UINT16 takeConditionCode();
    void setConditionCode(TW_UINT16 cc) { m_conditionCode = cc; }

    void open();
    void close();

    // States (bit n set: allowed in state n) of a triplet sent to a source;
    // 0 for triplets a source does not serve.
    static unsigned allowedStates(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg);

    // Serves a triplet whose state was already checked. Detail tokens for the
    // log are appended to `detail`.
    Result handle(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                  std::string& detail);

    // Messages to hand to the registered callback once the current call ends.
    std::vector<TW_UINT16> takeCallbackMessages();
    TWAINCALLBACKPROC callback() const { return m_callback; }
    bool callsBack() const { return m_callback && !m_config.pollOnly; }

private:
    struct CapInfo {
        TW_UINT16 cap;
        TW_UINT16 itemType;
        bool readOnly;
        bool feederOnly;
    };

    static const CapInfo* capInfo(TW_UINT16 cap);
    double defaultValue(TW_UINT16 cap) const;
    double currentValue(TW_UINT16 cap) const;
    bool acceptable(TW_UINT16 cap, double value) const;
    void resetAll();

    Result capability(TW_UINT16 msg, TW_CAPABILITY* capability, std::string& detail);
    Result setCapability(const CapInfo& info, TW_CAPABILITY* capability, std::string& detail);
    TW_HANDLE makeContainer(const CapInfo& info, double value, CapFault fault, TW_UINT16& conType);
    TW_HANDLE makeSupportedCaps(TW_UINT16& conType) const;

    Result enable(TW_USERINTERFACE* ui, std::string& detail);
    Result processEvent(TW_EVENT* event, std::string& detail);
    Result transfer(TW_HANDLE* handle);
    Result endTransfer(TW_PENDINGXFERS* pending, std::string& detail);
    Result resetTransfers(TW_PENDINGXFERS* pending, std::string& detail);

    void post(TW_UINT16 msg);
    void delivered(TW_UINT16 msg);
    TW_UINT16 reportedCount() const;
    double pageWidthInches() const;
    double pageHeightInches() const;

    SourceConfig m_config;
    TW_IDENTITY m_identity{};
    int m_state = 3;
    TW_UINT16 m_conditionCode = TWCC_SUCCESS;
    std::map<TW_UINT16, double> m_values;
    std::set<TW_UINT16> m_setReceived;
    TWAINCALLBACKPROC m_callback = nullptr;
    std::deque<TW_UINT16> m_eventQueue;
    std::vector<TW_UINT16> m_callbackQueue;

    // The running scan (from MSG_ENABLEDS to MSG_DISABLEDS).
    int m_remaining = 0;
    int m_pagesDone = 0;
    int m_eventsSeen = 0;
    bool m_readyDue = false;
};

} // namespace twaindsm
