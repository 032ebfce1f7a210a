/*
 * Routes every DSM_Entry triplet and keeps the manager's side of the session. entry serves each
 * call under a recursive mutex. serve rejects unknown callers and handles DAT_STATUS and the
 * parent, identity and entry-point triplets itself. Every other triplet goes to the addressed
 * DataSource after its state mask and any scripted refusals are checked. A failure's condition
 * code is kept for the next DAT_STATUS, each call is logged, and the source's queued callback
 * messages are delivered after the lock is released. Every MSG_OPENDSM reloads the script and
 * rebuilds the sources, so their ids restart at 2 each time.
 */
#include "platform/twaindsm/Manager.h"

#include "platform/twaindsm/Memory.h"
#include "platform/twaindsm/Names.h"

#include <cstdio>
#include <cstring>

extern "C" TW_UINT16 DSM_Entry(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16,
                               TW_MEMREF);

namespace twaindsm {

namespace {

// The application is given id 1 and sources take 2, 3, … in script order, so an application id
// never matches a source.
constexpr TW_UINT32 kApplicationId = 1;
constexpr TW_UINT32 kFirstSourceId = 2;

Result failure(TW_UINT16 cc) { return Result{ TWRC_FAILURE, cc }; }

bool isManagerTriplet(TW_UINT32 dg, TW_UINT16 dat)
{
    return dg == DG_CONTROL
        && (dat == DAT_PARENT || dat == DAT_IDENTITY || dat == DAT_ENTRYPOINT);
}

} // namespace

Manager::Manager()
{
    loadScript();
}

// On a failed load the error goes to stderr and sources are still rebuilt from whatever m_script
// holds.
void Manager::loadScript()
{
    std::string error;
    m_scriptOk = loadScriptFromEnvironment(m_script, error);
    if (!m_scriptOk)
        std::fprintf(stderr, "twaindsm: %s\n", error.c_str());
    m_sources.clear();
    for (size_t i = 0; i < m_script.sources.size(); ++i)
        m_sources.push_back(std::make_unique<DataSource>(m_script.sources[i],
                                                         TW_UINT32(kFirstSourceId + i)));
    // Starting the cursor past the end makes MSG_GETNEXT before MSG_GETFIRST report the end of the
    // list, unless the list is endless.
    m_enumerationNext = m_sources.size();
}

TW_UINT16 Manager::entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                         TW_UINT16 msg, TW_MEMREF data)
{
    // Filled under the lock and used only after it is released, when the callbacks run.
    std::vector<TW_UINT16> messages;
    DataSource* notifier = nullptr;
    TW_UINT16 rc = TWRC_SUCCESS;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Call call;
        serve(origin, dest, dg, dat, msg, data, call);
        // The code goes to the source the call reached, if there was one, else to the manager;
        // DAT_STATUS later reads it from the same place.
        if (call.result.rc == TWRC_FAILURE) {
            if (call.source)
                call.source->setConditionCode(call.result.cc);
            else
                m_conditionCode = call.result.cc;
        }
        writeLog(dg, dat, msg, call);
        rc = call.result.rc;
        if (call.source && call.source->callback()) {
            messages = call.source->takeCallbackMessages();
            notifier = call.source;
        }
    }
    // The source reports to the application after the call's own work is done,
    // still inside the call, the way a source posts while it serves a triplet.
    for (TW_UINT16 message : messages) {
        // The callback receives copies of both identities, so anything it writes through them
        // never reaches the source or m_app.
        TW_IDENTITY sourceIdentity = notifier->identity();
        TW_IDENTITY app = m_app;
        // The callback is read again before each message, so one cleared during an earlier
        // delivery is not called.
        if (TWAINCALLBACKPROC proc = notifier->callback())
            proc(&sourceIdentity, &app, DG_CONTROL, DAT_NULL, message, nullptr);
    }
    return rc;
}

void Manager::serve(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                    TW_UINT16 msg, TW_MEMREF data, Call& call)
{
    // Before MSG_OPENDSM any non-null origin passes; once open, only the identity carrying the
    // application id may call.
    if (!origin || (m_open && origin->Id != m_app.Id)) {
        call.result = failure(TWCC_BADPROTOCOL);
        return;
    }
    // DAT_STATUS is checked before the open test, so it answers even while the manager is closed.
    if (dg == DG_CONTROL && dat == DAT_STATUS) {
        serveStatus(dest, msg, data, call);
        return;
    }
    if (isManagerTriplet(dg, dat)) {
        serveManager(origin, dat, msg, data, call);
        return;
    }
    if (!m_open) {
        call.result = failure(TWCC_SEQERROR);
        return;
    }
    DataSource* source = dest ? sourceById(dest->Id) : nullptr;
    if (!source) {
        call.result = failure(TWCC_BADDEST);
        return;
    }
    const unsigned allowed = DataSource::allowedStates(dg, dat, msg);
    // A triplet a source never serves is still charged to that source, so the source's own
    // DAT_STATUS reports BADPROTOCOL.
    if (allowed == 0) {
        call.source = source;
        call.result = failure(TWCC_BADPROTOCOL);
        return;
    }
    call.source = source;
    // Tests the bit for the current state; a source in state 4 passes only if bit 4 (0x10) is set
    // in the mask.
    if (!(allowed & (1u << source->state()))) {
        call.result = failure(TWCC_SEQERROR);
        return;
    }
    // Manager-wide refusals are tried before the source's own, and the first match supplies both
    // rc and cc.
    if (refused(m_script.refuse, dg, dat, msg, call.result)
        || refused(source->config().refuse, dg, dat, msg, call.result))
        return;
    call.result = source->handle(dg, dat, msg, data, call.detail);
}

void Manager::serveManager(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                           Call& call)
{
    if (dat == DAT_PARENT && msg == MSG_OPENDSM) {
        if (m_open) {
            call.result = failure(TWCC_SEQERROR);
            return;
        }
        openManager(origin, call);
        return;
    }
    if (!m_open) {
        // Manager triplets known to the code fail with SEQERROR while closed; any others fail with
        // BADPROTOCOL.
        const bool known = (dat == DAT_PARENT && msg == MSG_CLOSEDSM)
            || (dat == DAT_ENTRYPOINT && msg == MSG_GET)
            || (dat == DAT_IDENTITY
                && (msg == MSG_GETFIRST || msg == MSG_GETNEXT || msg == MSG_GETDEFAULT
                    || msg == MSG_USERSELECT || msg == MSG_OPENDS || msg == MSG_CLOSEDS));
        call.result = failure(known ? TWCC_SEQERROR : TWCC_BADPROTOCOL);
        return;
    }

    if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
        // Closing is refused while any source is above state 3, which means it is still open.
        for (const auto& source : m_sources) {
            if (source->state() > 3) {
                call.result = failure(TWCC_SEQERROR);
                return;
            }
        }
        if (refused(m_script.refuse, DG_CONTROL, dat, msg, call.result))
            return;
        m_open = false;
        return;
    }
    if (dat == DAT_ENTRYPOINT && msg == MSG_GET) {
        if (refused(m_script.refuse, DG_CONTROL, dat, msg, call.result))
            return;
        TW_ENTRYPOINT* entryPoint = static_cast<TW_ENTRYPOINT*>(data);
        // A null pointer or a Size smaller than the structure fails with BADVALUE before anything
        // is written.
        if (!entryPoint || entryPoint->Size < sizeof(TW_ENTRYPOINT)) {
            call.result = failure(TWCC_BADVALUE);
            return;
        }
        entryPoint->DSM_Entry = &::DSM_Entry;
        entryPoint->DSM_MemAllocate = &memAllocate;
        entryPoint->DSM_MemFree = &memFree;
        entryPoint->DSM_MemLock = &memLock;
        entryPoint->DSM_MemUnlock = &memUnlock;
        // Runs after every pointer is filled, so the script can null chosen memory functions.
        withholdEntryPoints(*entryPoint);
        return;
    }
    if (dat == DAT_IDENTITY) {
        TW_IDENTITY* identity = static_cast<TW_IDENTITY*>(data);
        switch (msg) {
        case MSG_OPENDS: openSource(identity, call); return;
        case MSG_CLOSEDS: closeSource(identity, call); return;
        case MSG_GETFIRST:
        case MSG_GETNEXT:
        case MSG_GETDEFAULT:
        case MSG_USERSELECT:
            if (refused(m_script.refuse, DG_CONTROL, dat, msg, call.result))
                return;
            if (!identity) {
                call.result = failure(TWCC_BADVALUE);
                return;
            }
            if (msg == MSG_GETFIRST)
                m_enumerationNext = 0;
            if (msg == MSG_GETFIRST || msg == MSG_GETNEXT) {
                // A list that never ends starts over instead of ending.
                if (m_script.endlessSourceList && msg == MSG_GETNEXT
                    && m_enumerationNext >= m_sources.size())
                    m_enumerationNext = 0;
                if (m_enumerationNext >= m_sources.size()) {
                    call.result = Result{ TWRC_ENDOFLIST, TWCC_SUCCESS };
                    return;
                }
                *identity = m_sources[m_enumerationNext++]->identity();
                return;
            }
            // MSG_GETDEFAULT and MSG_USERSELECT both return the first source, and fail with NODS
            // when there are none.
            if (m_sources.empty()) {
                call.result = failure(TWCC_NODS);
                return;
            }
            *identity = m_sources.front()->identity();
            return;
        default:
            break;
        }
    }
    call.result = failure(TWCC_BADPROTOCOL);
}

void Manager::serveStatus(pTW_IDENTITY dest, TW_UINT16 msg, TW_MEMREF data, Call& call)
{
    if (msg != MSG_GET) {
        call.result = failure(TWCC_BADPROTOCOL);
        return;
    }
    if (!data) {
        call.result = failure(TWCC_BADVALUE);
        return;
    }
    // Status of the destination when it is one of our sources, else the manager's.
    DataSource* source = dest ? sourceById(dest->Id) : nullptr;
    TW_STATUS* status = static_cast<TW_STATUS*>(data);
    status->Data = 0;
    if (source) {
        status->ConditionCode = source->takeConditionCode();
    } else {
        status->ConditionCode = m_conditionCode;
        m_conditionCode = TWCC_SUCCESS;
    }
}

void Manager::openManager(pTW_IDENTITY origin, Call& call)
{
    // The reload comes before the refusal check, so a scripted refusal of MSG_OPENDSM still
    // rebuilds the sources.
    loadScript();
    if (!m_scriptOk) {
        call.result = failure(TWCC_BUMMER);
        return;
    }
    if (refused(m_script.refuse, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, call.result))
        return;
    // The caller's identity is stored with id 1 and, if the script asks, DF_DSM2; both values are
    // written back so the application learns them.
    m_app = *origin;
    m_app.Id = kApplicationId;
    if (m_script.dsm2)
        m_app.SupportedGroups |= DF_DSM2;
    origin->Id = m_app.Id;
    origin->SupportedGroups = m_app.SupportedGroups;
    m_conditionCode = TWCC_SUCCESS;
    m_open = true;
}

void Manager::openSource(TW_IDENTITY* identity, Call& call)
{
    if (!identity) {
        call.result = failure(TWCC_BADVALUE);
        return;
    }
    DataSource* source = sourceById(identity->Id);
    // strnlen caps the name at the array size in case ProductName has no terminator.
    const std::string name(identity->ProductName,
                           strnlen(identity->ProductName, sizeof identity->ProductName));
    if (!source) {
        for (const auto& candidate : m_sources) {
            // When the id matches no source, the first source whose name matches is used; an empty
            // name picks the first source.
            if (name.empty() || candidate->config().name == name) {
                source = candidate.get();
                break;
            }
        }
    }
    // Logs id 0 when no source was found.
    call.detail = " id=" + std::to_string(source ? source->identity().Id : 0);
    if (!source) {
        call.result = failure(TWCC_NODS);
        return;
    }
    // Only a source in state 3, closed, can be opened.
    if (source->state() != 3) {
        call.result = failure(TWCC_SEQERROR);
        return;
    }
    if (refused(m_script.refuse, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, call.result)
        || refused(source->config().refuse, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, call.result))
        return;
    source->open();
    *identity = source->identity();
}

void Manager::closeSource(TW_IDENTITY* identity, Call& call)
{
    if (!identity) {
        call.result = failure(TWCC_BADVALUE);
        return;
    }
    DataSource* source = sourceById(identity->Id);
    call.detail = " id=" + std::to_string(source ? source->identity().Id : 0);
    if (!source) {
        call.result = failure(TWCC_NODS);
        return;
    }
    // Only a source in state 4 can be closed; any other state fails with SEQERROR.
    if (source->state() != 4) {
        call.result = failure(TWCC_SEQERROR);
        return;
    }
    if (refused(m_script.refuse, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, call.result)
        || refused(source->config().refuse, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, call.result))
        return;
    source->close();
}

void Manager::withholdEntryPoints(TW_ENTRYPOINT& entryPoint) const
{
    for (const std::string& name : m_script.nullEntryPoints) {
        // Unknown names in the list are ignored.
        if (name == "DSM_MemAllocate")
            entryPoint.DSM_MemAllocate = nullptr;
        else if (name == "DSM_MemFree")
            entryPoint.DSM_MemFree = nullptr;
        else if (name == "DSM_MemLock")
            entryPoint.DSM_MemLock = nullptr;
        else if (name == "DSM_MemUnlock")
            entryPoint.DSM_MemUnlock = nullptr;
    }
}

bool Manager::refused(const std::vector<Refusal>& refusals, TW_UINT32 dg, TW_UINT16 dat,
                      TW_UINT16 msg, Result& result) const
{
    // The first refusal in list order that matches decides the result.
    for (const Refusal& refusal : refusals) {
        if (refusalMatches(refusal, dg, dat, msg)) {
            result = Result{ refusal.rc, refusal.cc };
            return true;
        }
    }
    return false;
}

// Linear search by id; id 1, the application, and any unknown id give null.
DataSource* Manager::sourceById(TW_UINT32 id) const
{
    for (const auto& source : m_sources) {
        if (source->identity().Id == id)
            return source.get();
    }
    return nullptr;
}

void Manager::writeLog(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const Call& call) const
{
    if (m_script.logPath.empty())
        return;
    // MSG_PROCESSEVENT calls are logged only when the script turns on logEvents.
    if (!m_script.logEvents && dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT)
        return;
    // Each line is "<dg> <dat> <msg><detail> rc=<n>", with " cc=<n>" added on failure.
    std::string line = dgName(dg) + " " + datName(dat) + " " + msgName(msg) + call.detail
        + " rc=" + std::to_string(call.result.rc);
    if (call.result.rc == TWRC_FAILURE)
        line += " cc=" + std::to_string(call.result.cc);
    line += "\n";
    // The file is opened in append mode for each line and closed at once; if it cannot be opened,
    // the line is dropped.
    if (FILE* file = std::fopen(m_script.logPath.c_str(), "a")) {
        std::fputs(line.c_str(), file);
        std::fclose(file);
    }
}

} // namespace twaindsm
