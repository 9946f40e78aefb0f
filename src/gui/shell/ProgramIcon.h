#pragma once
// The program's icon, drawn in code (the same picture as data/anulex.svg): a ring of four coloured
// quarters above the strip it unwraps into.
class QIcon;

QIcon ProgramIcon();
