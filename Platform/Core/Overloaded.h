#pragma once
// Overloaded{lambdas...}: one visitor made of several lambdas, for std::visit over a variant.

template <class... Fs> struct Overloaded : Fs... { using Fs::operator()...; };
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;
