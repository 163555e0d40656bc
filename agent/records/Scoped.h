#pragma once
// The Agent client's intrusive pointer to its reference-counted records: copying adds a
// reference, dropping the last one deletes the record, null is allowed, and assigning
// the record already held changes nothing.

#include "core/memory/RefCounted.h"

namespace Agent
{
template <typename T>
using Scoped = Halvorne::Lock::RefPtr<T>;

using Halvorne::Lock::MakeRef;
} // namespace Agent
