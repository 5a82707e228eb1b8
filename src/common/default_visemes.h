// Fills the engine-wide default visemes map for library start-up and for
// each new context. Serialised, so parallel context creation cannot race on
// the map while it is still empty.
#pragma once

enum class DefaultVisemesFill {
  AlreadyFilled,  // it was filled by an earlier call
  Filled,         // this call filled it
  Failed,         // it is still empty
};

DefaultVisemesFill FillDefaultVisemes();
