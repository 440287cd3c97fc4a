#pragma once
// A visitor for std::visit built from lambdas.

namespace elvora {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace elvora
