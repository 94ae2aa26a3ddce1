#pragma once
// The editor window's modal session.

// Shows the editor window for the editing run in the slot engineRef points
// at and returns when it has closed; the outcome is the run's state. When no
// window can open (no display, no OpenGL 3 context) the run state becomes 1
// and a line on standard output says why; the process goes on. GLFW stays
// initialised for the rest of the process (the host and other plug-ins share
// it), and an error callback set before is restored.
void StartMetalWindow(void** engineRef, bool modal);
