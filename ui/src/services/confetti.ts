// A short burst of confetti from an element, drawn on a canvas over the page that removes itself.

export interface ConfettiOptions {
  particleCount: number;
  /** Degrees of the cone the particles leave in, centred on straight up. */
  spread: number;
}

const COLORS = ['#26ccff', '#a25afd', '#ff5e7e', '#88ff5a', '#fcff42', '#ffa62d', '#ff36ff'];
const LIFETIME_MS = 2500;

export function fireConfetti(from: Element, { particleCount, spread }: ConfettiOptions): void {
  if (window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return;
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d');
  if (!context) return;
  canvas.width = window.innerWidth;
  canvas.height = window.innerHeight;
  canvas.dataset.testid = 'confetti';
  Object.assign(canvas.style, { position: 'fixed', inset: '0', pointerEvents: 'none', zIndex: '100' });
  document.body.appendChild(canvas);

  const box = from.getBoundingClientRect();
  const x0 = box.left + box.width / 2;
  const y0 = box.top + box.height / 2;
  const particles = Array.from({ length: particleCount }, () => {
    const angle = ((-90 + (Math.random() - 0.5) * spread) * Math.PI) / 180;
    const speed = 6 + Math.random() * 6;
    return {
      x: x0,
      y: y0,
      vx: Math.cos(angle) * speed,
      vy: Math.sin(angle) * speed,
      spin: Math.random() * Math.PI,
      color: COLORS[Math.floor(Math.random() * COLORS.length)],
    };
  });

  const started = performance.now();
  const frame = (now: number) => {
    const age = now - started;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.globalAlpha = Math.max(0, 1 - age / LIFETIME_MS);
    for (const p of particles) {
      p.vy += 0.25;
      p.vx *= 0.99;
      p.x += p.vx;
      p.y += p.vy;
      p.spin += 0.2;
      context.fillStyle = p.color;
      context.fillRect(p.x, p.y, 8, 5 * Math.abs(Math.cos(p.spin)) + 1);
    }
    if (age < LIFETIME_MS) requestAnimationFrame(frame);
    else canvas.remove();
  };
  requestAnimationFrame(frame);
}
