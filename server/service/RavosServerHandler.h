// What a successful login attaches to a connection: it registers the methods
// that the login opens.
#pragma once

#include "server/rpc/JsonRPC.h"

namespace Ravo {

class RavosServerHandler {
public:
    // Registers the methods on the connection's endpoint; the handler answers
    // through their arguments and never sees the connection itself.
    virtual void Register(JsonRPC& endpoint) = 0;
    virtual ~RavosServerHandler() = default;
};

// Binds one member function of an object as a JSON-RPC method.
template <class T>
class RavosMemberFunctor : public JsonRPCFunctor {
public:
    typedef int (T::*Method)(JsonRPCArgs& args);
    RavosMemberFunctor(T* object, Method method) : object(object), method(method) {}
    int Call(JsonRPCArgs& args) override { return (object->*method)(args); }

private:
    T* object;
    Method method;
};

}  // namespace Ravo
