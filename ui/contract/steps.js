// The contract pages' steps: each result under its name, a thrown error as {thrown: <error>}
// (an Error as "Error: <message>", our host's errors as the plain strings they are).
export function within(ms, promise) {
  return Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error('timeout')), ms))]);
}

export async function step(results, name, fn, ms = 5000) {
  try {
    results[name] = await within(ms, fn());
  } catch (error) {
    results[name] = { thrown: error instanceof Error ? `Error: ${error.message}` : error };
  }
}
