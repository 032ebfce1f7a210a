#pragma once

// Start-up set-up of the component runtime for the GUI thread: a
// single-threaded apartment and the process's default security with
// impersonation. Linux has no such runtime, so both calls succeed and do
// nothing there; the program ignores their results either way.
namespace ComInit {

// Makes the calling thread a single-threaded apartment.
bool initialiseApartment();

// Sets the process's default security (system-chosen authentication,
// default authentication level, impersonation).
bool initialiseSecurity();

} // namespace ComInit
