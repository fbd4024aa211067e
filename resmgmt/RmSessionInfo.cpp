/*
 * Copies a session, its entries and their capture units into plain values, so the result holds no
 * pointer into the session.
 */
#include "resmgmt/RmSessionInfo.h"

RmSessionInfo RmSessionInfo::Of(const RmUserSession& session)
{
    RmSessionInfo info;
    info.uuid = session.getUuid();
    info.name = session.getName();
    info.notes = session.getNotes();
    info.state = session.getState();
    info.allowAllUsers = session.getAllowAllUsers();
    info.allowedUsers = session.getAllowedUsers();
    for (int i = 0; i < session.getNrOfSessionLogicalUnits(); ++i) {
        const RmSessionLogicalUnit* entry = session.getSessionLogicalUnit(i);
        RmSessionEntryInfo e;
        e.uuid = entry->getUuid();
        e.name = entry->getName();
        e.notes = entry->getNotes();
        // This asks the owner for the logical unit, so it is the value at the time of copying.
        e.memory = entry->getMemory();
        e.usedLanes = entry->getUsedLanes();
        e.connectorIds = entry->getConnectorIds();
        // The structs are copied, not their pointers, since the entry may delete its own.
        for (int c = 0; c < entry->getNrOfCaptureUnits(); ++c)
            e.captureUnits.append(*entry->getCaptureUnit(c));
        e.projectFile = entry->getProjectFile();
        info.entries.append(e);
    }
    return info;
}
