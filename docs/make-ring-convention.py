#!/usr/bin/python3
"""Writes docs/ring-convention.svg: the pixel-centre convention and the orientation of the strip."""
import math
import os

S = 40  # screen pixels per source pixel in the grid panel
out = []
add = out.append
add('<svg xmlns="http://www.w3.org/2000/svg" width="860" height="420" font-family="DejaVu Sans" '
    'font-size="13">')
add('<rect width="860" height="420" fill="white"/>')
add('<defs><marker id="arrow" markerWidth="10" markerHeight="10" refX="8" refY="3" orient="auto">'
    '<path d="M0,0 L8,3 L0,6 z" fill="#c00"/></marker></defs>')

# Left: source pixels (i, j) from 1, the centre of pixel (i, j) at the point (i, j).
ox, oy = 40, 60
add('<text x="%d" y="30" font-weight="bold">Source pixels: pixel (i, j) has its centre at (i, j)</text>' % ox)
for j in range(1, 6):
    for i in range(1, 6):
        x, y = ox + (i - 0.5) * S, oy + (j - 0.5) * S
        add('<rect x="%g" y="%g" width="%d" height="%d" fill="none" stroke="#888"/>' % (x, y, S, S))
        add('<circle cx="%g" cy="%g" r="2.5" fill="#333"/>' % (x + S / 2, y + S / 2))
for i in range(1, 6):
    add('<text x="%g" y="%g" text-anchor="middle">%d</text>' % (ox + i * S, oy + 0.5 * S - 24 + 8, i))
    add('<text x="%g" y="%g" text-anchor="end">%d</text>' % (ox + 0.5 * S - 6, oy + i * S + 4, i))
add('<text x="%g" y="%g">columns x grow to the right</text>' % (ox, oy + 6 * S - 4))
add('<text x="%g" y="%g">rows y grow downward</text>' % (ox, oy + 6 * S + 14))
add('<text x="%g" y="%g">pixel (i, j) covers [i-0.5, i+0.5] x [j-0.5, j+0.5]</text>' % (ox, oy + 6 * S + 32))
px, py = ox + 2.37 * S, oy + 3.81 * S
add('<circle cx="%g" cy="%g" r="4" fill="#c00"/>' % (px, py))
add('<text x="%g" y="%g" fill="#c00">centre (2.37, 3.81)</text>' % (px + 8, py - 6))

# Right: the ring, the angle and the strip's columns and rows.
cx, cy, r0, r1 = 600, 215, 60, 150
add('<text x="430" y="30" font-weight="bold">The ring and the strip</text>')
add('<circle cx="%d" cy="%d" r="%d" fill="none" stroke="#36c" stroke-width="2"/>' % (cx, cy, r0))
add('<circle cx="%d" cy="%d" r="%d" fill="none" stroke="#36c" stroke-width="2"/>' % (cx, cy, r1))
add('<circle cx="%d" cy="%d" r="3" fill="#c00"/>' % (cx, cy))
add('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#c00" stroke-width="2" marker-end="url(#arrow)"/>'
    % (cx, cy, cx, cy + r1 + 30))
add('<text x="%d" y="%d" fill="#c00">angle 0: straight down</text>' % (cx + 6, cy + r1 + 40))
# Columns of a 12-column strip, classic position: column c at 2 pi c / 12.
for c in range(1, 13):
    a = 2 * math.pi * c / 12
    x0, y0 = cx + r0 * math.sin(a), cy + r0 * math.cos(a)
    x1, y1 = cx + r1 * math.sin(a), cy + r1 * math.cos(a)
    add('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s"/>'
        % (x0, y0, x1, y1, "#090" if c in (1, 12) else "#bbb"))
    tx, ty = cx + (r1 + 14) * math.sin(a), cy + (r1 + 14) * math.cos(a)
    add('<text x="%.1f" y="%.1f" text-anchor="middle" font-size="11">%d</text>' % (tx, ty + 4, c))
# The direction of growing angle: counter-clockwise on the screen.
arc = []
for t in range(0, 61):
    a = math.radians(10 + t)
    arc.append("%.1f,%.1f" % (cx + (r0 - 15) * math.sin(a), cy + (r0 - 15) * math.cos(a)))
add('<polyline points="%s" fill="none" stroke="#c00" stroke-width="2" marker-end="url(#arrow)"/>'
    % " ".join(arc))
add('<text x="430" y="370">(x, y) = (cx + r sin a, cy + r cos a); the angle grows toward higher columns,</text>')
add('<text x="430" y="388">counter-clockwise on the screen (--clockwise reverses it). Classic: column c</text>')
add('<text x="430" y="406">at 2 pi c / W (1 one step past down, W straight down); row k at r0 + (r1 - r0) k / H.</text>')
add('</svg>')
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ring-convention.svg"), "w") as f:
    f.write("\n".join(out) + "\n")
