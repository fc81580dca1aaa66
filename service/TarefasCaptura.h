#pragma once
// The tasks of the capture cycle as the shipped service runs them.

#include "service/uLumbra.h"

namespace lumbra {

TLMSvc::Tarefas TarefasPadrao();

}  // namespace lumbra
