import { useCallback, useRef, useState } from "preact/hooks";

// State with a current copy beside the rendered one: asynchronous steps that finish later compare
// against what holds now, not against what the render that started them saw.
export function useCurrentState<T>(initial: T): [T, (value: T) => void, { readonly current: T }] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(() => next);
  }, []);
  return [value, set, ref];
}
