// The COM server frame shared by the in-process servers: the module handle,
// the object and lock counts that decide DllCanUnloadNow, and the class
// factory every server hands out from DllGetClassObject.
//
// Contract:
// - The object count is raised for every object a factory makes (and for any
//   other object a server counts) and lowered by the object's destruction
//   callback; the lock count follows IClassFactory::LockServer. The server may
//   unload only when both are 0. Plain integers: the servers are apartment-
//   threaded.
// - A factory starts with reference count 0 and frees itself at its last Release.
// - CreateInstance clears the out pointer; with an outer unknown only IUnknown
//   may be asked for (else E_NOINTERFACE); the class's make function builds the
//   object around the outer unknown and returns its own (non-delegating)
//   unknown with reference count 0, or null (E_OUTOFMEMORY); the object is asked
//   for the interface and destroyed again when that fails.
#pragma once

#include "platform/com.h"
#include "platform/module.h"

extern ULONG g_nObjectCount;
extern ULONG g_nLockCount;

void ServerObjectCreated();
// The destruction callback handed to every object.
void ServerObjectDestroyed();
HRESULT ServerCanUnloadNow();

// The module that holds the server (set by DllMain, else found from the code's address).
HMODULE ServerModule();
void ServerSetModule(HMODULE module);

typedef void (*DestroyCallback)();

struct ServerClass {
    const CLSID* clsid;
    IUnknown* (*make)(IUnknown* outer, DestroyCallback onDestroy);
    // Optional: runs once a new object was handed out (it holds a reference).
    void (*created)(IUnknown* object);
};

// A new class factory for the class, or null when it cannot be allocated.
IClassFactory* ServerNewClassFactory(const ServerClass* cls);

// DllGetClassObject over a table of classes: clears the out pointer; an
// interface other than IUnknown or IClassFactory gives E_NOINTERFACE; a known
// class gets a new factory with one reference (E_OUTOFMEMORY when it cannot be
// made); any other class CLASS_E_CLASSNOTAVAILABLE.
HRESULT ServerGetClassObject(const ServerClass* classes, size_t count, REFCLSID clsid, REFIID riid,
                             void** out);
