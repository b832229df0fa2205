/* Added to the linker's own script for bixsfx.exe (app/CMakeLists.txt).
   The module neither throws nor unwinds, and compiles without unwind tables;
   the few tables that come with the compiler's helper library (64-bit
   division) would take a section of their own, half a kilobyte of file. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame*) }
}
INSERT BEFORE .text;
