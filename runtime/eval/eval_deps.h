// What the evaluator uses of the symbol, word, context and block modules.
#pragma once
#include "runtime/core/cell.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/memory.h"
#include "runtime/core/symbols.h"
