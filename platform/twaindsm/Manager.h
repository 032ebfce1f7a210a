// The Data Source Manager proper: its own state, the application it serves,
// the list of sources, status codes, refusals from the script and the
// triplet log.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/twain/TwainTypes.h"
#include "platform/twaindsm/DataSource.h"
#include "platform/twaindsm/Script.h"

namespace twaindsm {

class Manager {
public:
    Manager();

    TW_UINT16 entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                    TW_UINT16 msg, TW_MEMREF data);

private:
    struct Call {
        Result result;
        DataSource* source = nullptr; // the source whose status records a failure
        std::string detail;
    };

    void loadScript();
    void serve(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
               TW_UINT16 msg, TW_MEMREF data, Call& call);
    void serveManager(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                      Call& call);
    void serveStatus(pTW_IDENTITY dest, TW_UINT16 msg, TW_MEMREF data, Call& call);
    void openManager(pTW_IDENTITY origin, Call& call);
    void openSource(TW_IDENTITY* identity, Call& call);
    void closeSource(TW_IDENTITY* identity, Call& call);
    // Hands out null for the memory functions the script names.
    void withholdEntryPoints(TW_ENTRYPOINT& entryPoint) const;
    bool refused(const std::vector<Refusal>& refusals, TW_UINT32 dg, TW_UINT16 dat,
                 TW_UINT16 msg, Result& result) const;
    DataSource* sourceById(TW_UINT32 id) const;
    void writeLog(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const Call& call) const;

    std::recursive_mutex m_mutex;
    Script m_script;
    bool m_scriptOk = true;
    bool m_open = false;
    TW_IDENTITY m_app{};
    std::vector<std::unique_ptr<DataSource>> m_sources;
    size_t m_enumerationNext = 0;
    TW_UINT16 m_conditionCode = TWCC_SUCCESS;
};

} // namespace twaindsm
