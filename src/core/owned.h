#pragma once

#include <memory>

namespace tesserin {

// Deletes through a function chosen where the object was made, so that an owner may hold an
// object whose type it only declares. The shared state owns the cache, the service client and
// the live feed this way: their folders sit above it and include it, not the other way round.
template <typename T> struct DeleteAsMade {
    void (*destroy)(T *) = nullptr;

    DeleteAsMade() = default;
    // Taking over a std::unique_ptr<T> records the plain delete while T is complete.
    DeleteAsMade(std::default_delete<T>) : destroy([](T *object) { delete object; }) {}

    void operator()(T *object) const { destroy(object); }
};

template <typename T> using Owned = std::unique_ptr<T, DeleteAsMade<T>>;

} // namespace tesserin
