#pragma once

namespace tavrel {

// Picks how Qt Quick draws, before the first window exists. With a graphics processor the usual
// accelerated renderer is kept. Without one (no render node on Linux, or software GL requested),
// OpenGL would run on an emulated processor that costs far more start-up time and memory than
// Qt Quick's own software renderer, so that one is used. The program draws nothing that needs
// shaders, so both look the same. QT_QUICK_BACKEND or QSG_RHI_BACKEND given by the person win;
// TAVREL_RENDERER=gpu or =software forces the choice.
void chooseRenderer();

} // namespace tavrel
